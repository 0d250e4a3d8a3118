#include "engine/module.hpp"

#include <dlfcn.h>
#include <stdexcept>

namespace vz {

void runApplicationModule(const std::filesystem::path& module, const std::vector<std::string>& args) {
  // The module stays loaded for the life of the process: its code runs on the loop until exit.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    throw std::runtime_error("cannot load the application module " + module.string() + ": " +
                             ::dlerror());
  }
  using Entry = void (*)(int, const char* const*);
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, kAppEntryPoint));
  if (entry == nullptr) {
    throw std::runtime_error("the application module " + module.string() + " has no entry point " +
                             kAppEntryPoint);
  }
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const auto& a : args) argv.push_back(a.c_str());
  entry(static_cast<int>(argv.size()), argv.data());
}

}  // namespace vz
