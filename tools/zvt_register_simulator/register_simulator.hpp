// The simulator as a program: its command line, its usage text and a run over one connection
// whose result is the process's exit code.
#pragma once

#include "tools/zvt_register_simulator/register_session.hpp"

#include <asio/awaitable.hpp>

#include <string>
#include <vector>

namespace vz::regsim {

inline constexpr int kExitAllPositive = 0;
inline constexpr int kExitDialogueFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitConnection = 3;

extern const char* const kUsage;

struct CommandLine {
  SessionOptions options;
  std::vector<RegisterCommand> commands;
  bool help = false;
};

// The program's arguments without its name; throws UsageError.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// Connects, runs the dialogues in order and closes. Lines of the dialogue go to `out`, a failed
// connection to `err`. Stops early when a dialogue leaves the connection unusable.
asio::awaitable<int> runRegisterSimulator(CommandLine commandLine, RegisterSession::Output out,
                                          RegisterSession::Output err);

}  // namespace vz::regsim
