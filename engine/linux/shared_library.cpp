/*
 * Turns the dynamic loader's null results into exceptions that name the library.
 */
#include "engine/linux/shared_library.hpp"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace vz {

// Keeps only the pointer `soname`, so its text must outlive this object.
SharedLibrary::SharedLibrary(const char* soname) : soname_(soname), handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) {
    // Called once and kept: a second dlerror() would return null.
    const char* reason = dlerror();
    throw std::runtime_error(std::string("cannot load ") + soname + ": " + (reason != nullptr ? reason : "unknown"));
  }
}

void* SharedLibrary::symbol(const char* name) const {
  void* address = dlsym(handle_, name);
  if (address == nullptr) throw std::runtime_error(std::string(soname_) + " lacks " + name);
  return address;
}

}  // namespace vz
