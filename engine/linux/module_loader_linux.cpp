#include "engine/module.hpp"

#include <dlfcn.h>
#include <stdexcept>

namespace vz {

ApplicationEntry loadApplicationModule(const std::filesystem::path& module) {
  // The module stays loaded for the life of the process: its code runs on the loop until exit.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    throw std::runtime_error("cannot load the application module " + module.string() + ": " +
                             ::dlerror());
  }
  auto entry = reinterpret_cast<AppEntryFunction>(::dlsym(handle, kAppEntryPoint));
  if (entry == nullptr) {
    throw std::runtime_error("the application module " + module.string() + " has no entry point " +
                             kAppEntryPoint);
  }
  return entry;
}

}  // namespace vz
