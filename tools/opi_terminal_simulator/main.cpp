// opi-terminal-simulator: plays an OPI card terminal for the shell's card payments.
#include "engine/async/loop.hpp"
#include "tools/opi_terminal_simulator/terminal_simulator.hpp"

#include <asio/co_spawn.hpp>

#include <iostream>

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

  int exitCode = kExitListen;
  bool done = false;
  asio::co_spawn(
      vz::loop(),
      runTerminalSimulator(
          std::move(commandLine), [](const std::string& line) { std::cout << line << std::endl; },
          [](const std::string& line) { std::cerr << line << std::endl; }),
      [&](std::exception_ptr error, int code) {
        if (error) {
          try {
            std::rethrow_exception(error);
          } catch (const std::exception& e) {
            std::cerr << "opi-terminal-simulator: " << e.what() << std::endl;
          }
        } else {
          exitCode = code;
        }
        done = true;
      });
  vz::runLoopUntil([&] { return done; });
  return exitCode;
}
