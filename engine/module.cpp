/*
 * Hands the arguments to the module's entry as pointers into the caller's strings, with no closing
 * null, so only argc marks the end.
 */
#include "engine/module.hpp"

namespace vz {

void callApplicationEntry(ApplicationEntry entry, const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const auto& a : args) argv.push_back(a.c_str());
  entry(static_cast<int>(argv.size()), argv.data());
}

void runApplicationModule(const std::filesystem::path& module, const std::vector<std::string>& args) {
  callApplicationEntry(loadApplicationModule(module), args);
}

}  // namespace vz
