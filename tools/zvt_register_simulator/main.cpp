// zvt-register-simulator: plays a cash register against a ZVT terminal over TCP.
#include "engine/async/loop.hpp"
#include "tools/zvt_register_simulator/register_simulator.hpp"

#include <asio/co_spawn.hpp>

#include <iostream>

int main(int argc, char** argv) {
  using namespace vz::regsim;
  CommandLine commandLine;
  try {
    commandLine = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::cerr << "zvt-register-simulator: " << e.what() << "\n\n" << kUsage;
    return kExitUsage;
  }
  if (commandLine.help) {
    std::cout << kUsage;
    return kExitAllPositive;
  }

  int exitCode = kExitConnection;
  bool done = false;
  asio::co_spawn(
      vz::loop(),
      runRegisterSimulator(
          std::move(commandLine), [](const std::string& line) { std::cout << line << std::endl; },
          [](const std::string& line) { std::cerr << line << std::endl; }),
      [&](std::exception_ptr error, int code) {
        if (error) {
          try {
            std::rethrow_exception(error);
          } catch (const std::exception& e) {
            std::cerr << "zvt-register-simulator: " << e.what() << std::endl;
          }
        } else {
          exitCode = code;
        }
        done = true;
      });
  vz::runLoopUntil([&] { return done; });
  return exitCode;
}
