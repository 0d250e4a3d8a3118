// What the engine is started with: the application module inside the folder "data" beside the
// executable, the name of its entry point, and the arguments handed to that entry.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vz::win32 {

struct ProjectDescription {
  std::filesystem::path dataFolder;
  std::filesystem::path applicationModule;  // dataFolder \ "app.so"
  std::string entryPoint;                   // the module's default entry
  std::vector<std::string> entryPointArguments;

  // The description for a data folder ("data" beside the executable, unless
  // VAVEDEREZO_MODULE_DIR names another) and the program's arguments without its name.
  static ProjectDescription fromDataFolder(std::filesystem::path dataFolder,
                                           std::vector<std::string> arguments);
};

}  // namespace vz::win32
