// Loading the application module (data/app.so) and calling its entry point.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The module's entry point; the engine calls it once, on the loop thread, after the host has
// registered its components. The arguments are the program's, without its name.
extern "C" void vavederezo_app_main(int argc, const char* const* argv);

// What the module's entry is marked with so the loader finds it by name.
#ifdef _WIN32
#define VZ_MODULE_ENTRY extern "C" __declspec(dllexport)
#else
#define VZ_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
#endif

namespace vz {

inline constexpr const char* kAppEntryPoint = "vavederezo_app_main";

using AppEntryFunction = void (*)(int argc, const char* const* argv);
using ApplicationEntry = AppEntryFunction;

// Loads the module (it stays loaded) and finds its entry. Throws std::runtime_error naming the
// file and the loader's reason when it cannot be loaded. One implementation per platform.
ApplicationEntry loadApplicationModule(const std::filesystem::path& module);
// Calls the entry with the program's arguments.
void callApplicationEntry(ApplicationEntry entry, const std::vector<std::string>& args);
// Both at once.
void runApplicationModule(const std::filesystem::path& module, const std::vector<std::string>& args);

}  // namespace vz
