// The simulator as a program: its command line, its usage text, and a server that hands each
// point-of-sale connection to a terminal session.
#pragma once

#include "tools/opi_terminal_simulator/terminal_session.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vz::opisim {

inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitListen = 3;

extern const char* const kUsage;

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CommandLine {
  std::string host = "127.0.0.1";
  std::uint16_t port = 20002;  // 0: any free port (printed on the first line)
  bool once = false;           // end after the first connection
  bool help = false;
  TerminalOptions terminal;
};

// The program's arguments without its name; throws UsageError.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

class TerminalServer {
 public:
  // Listens at once; throws std::system_error when the address cannot be bound.
  TerminalServer(const std::string& host, std::uint16_t port, TerminalOptions options, TerminalSession::Output output);
  std::uint16_t port() const;
  // Serves connections one at a time, each to its end; with `once` only the first.
  asio::awaitable<void> serve(bool once);
  void stop();

 private:
  asio::ip::tcp::acceptor acceptor_;
  TerminalOptions options_;
  TerminalSession::Output output_;
};

// Listens, prints "OPI terminal simulator listening on HOST:PORT", serves; the exit code.
asio::awaitable<int> runTerminalSimulator(CommandLine commandLine, TerminalSession::Output out,
                                          TerminalSession::Output err);

}  // namespace vz::opisim
