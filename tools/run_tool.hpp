// Running a command-line tool's task on the loop: its result is the process's exit code; a
// failure that escapes it is printed on standard error and gives `failureCode`.
#pragma once

#include "engine/async/loop.hpp"

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>

#include <exception>
#include <iostream>
#include <string>

namespace vz::tools {

inline int runTool(asio::awaitable<int> task, const std::string& programName, int failureCode) {
  int exitCode = failureCode;
  bool done = false;
  asio::co_spawn(vz::loop(), std::move(task), [&](std::exception_ptr error, int code) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        std::cerr << programName << ": " << e.what() << std::endl;
      }
    } else {
      exitCode = code;
    }
    done = true;
  });
  vz::runLoopUntil([&] { return done; });
  return exitCode;
}

}  // namespace vz::tools
