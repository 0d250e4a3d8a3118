// zvt-register-simulator: plays a cash register against a ZVT terminal over TCP.
#include "tools/run_tool.hpp"
#include "tools/zvt_register_simulator/register_simulator.hpp"

#include <iostream>

int main(int argc, char** argv) {
  using namespace vz::regsim;
  CommandLine commandLine;
  try {
    // argv[0], the program's own name, is left out.
    commandLine = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::cerr << "zvt-register-simulator: " << e.what() << "\n\n" << kUsage;
    return kExitUsage;
  }
  if (commandLine.help) {
    std::cout << kUsage;
    return kExitAllPositive;
  }

  // commandLine is moved from here and must not be read afterwards. The first callback writes to
  // standard output and the second to standard error; std::endl flushes each line, so both show up
  // as the run goes on.
  return vz::tools::runTool(
      runRegisterSimulator(
          std::move(commandLine), [](const std::string& line) { std::cout << line << std::endl; },
          [](const std::string& line) { std::cerr << line << std::endl; }),
      "zvt-register-simulator", kExitConnection);
}
