/*
 * Fills in the start description from a data folder and the program's arguments.
 */
#include "engine/win32/project_description.hpp"

#include "engine/module.hpp"

namespace vz::win32 {

ProjectDescription ProjectDescription::fromDataFolder(std::filesystem::path dataFolder,
                                                      std::vector<std::string> arguments) {
  ProjectDescription project;
  // Has to come before the next statement, which moves dataFolder away and leaves nothing
  // dependable to build on.
  project.applicationModule = dataFolder / L"app.so";
  project.dataFolder = std::move(dataFolder);
  project.entryPoint = kAppEntryPoint;
  project.entryPointArguments = std::move(arguments);
  return project;
}

}  // namespace vz::win32
