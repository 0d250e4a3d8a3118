// opi-terminal-simulator: plays an OPI card terminal for the shell's card payments.
#include "tools/opi_terminal_simulator/terminal_simulator.hpp"
#include "tools/run_tool.hpp"

#include <iostream>

// Parses the arguments, settles a usage error or --help before a socket is opened, and otherwise
// runs the simulator coroutine with one line printer for each output stream.
int main(int argc, char** argv) {
  using namespace vz::opisim;
  CommandLine commandLine;
  try {
    commandLine = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::cerr << "opi-terminal-simulator: " << e.what() << "\n\n" << kUsage;
    return kExitUsage;
  }
  if (commandLine.help) {
    std::cout << kUsage;
    return kExitDone;
  }

  // std::endl flushes after each line, so a program reading the output through a pipe sees each
  // frame as it happens.
  return vz::tools::runTool(
      runTerminalSimulator(
          std::move(commandLine), [](const std::string& line) { std::cout << line << std::endl; },
          [](const std::string& line) { std::cerr << line << std::endl; }),
      "opi-terminal-simulator", kExitListen);
}
