#include "engine/module.hpp"

#include "engine/win32/utf.hpp"

#include <windows.h>

#include <stdexcept>

namespace vz {

ApplicationEntry loadApplicationModule(const std::filesystem::path& module) {
  // The module stays loaded for the life of the process: its code runs on the loop until exit.
  // Its own imports (the engine) are found beside the executable, where the engine is loaded from.
  HMODULE handle = ::LoadLibraryW(module.c_str());
  if (handle == nullptr) {
    throw std::runtime_error("cannot load the application module " + module.string() + ": " +
                             win32::errorText(::GetLastError()));
  }
  auto entry = reinterpret_cast<AppEntryFunction>(
      reinterpret_cast<void*>(::GetProcAddress(handle, kAppEntryPoint)));
  if (entry == nullptr) {
    throw std::runtime_error("the application module " + module.string() + " has no entry point " +
                             kAppEntryPoint);
  }
  return entry;
}

}  // namespace vz
