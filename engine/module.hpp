// Loading the application module (data/app.so) and calling its entry point.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The module's entry point; the engine calls it once, on the loop thread, after the host has
// registered its components. The arguments are the program's, without its name.
extern "C" void vavederezo_app_main(int argc, const char* const* argv);

namespace vz {

inline constexpr const char* kAppEntryPoint = "vavederezo_app_main";

// Loads the module and calls its entry. Throws std::runtime_error naming the file and the
// loader's reason when it cannot be loaded.
void runApplicationModule(const std::filesystem::path& module, const std::vector<std::string>& args);

}  // namespace vz
