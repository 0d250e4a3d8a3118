// The connector's one TCP connection to a network printer: connect within a time limit, then one
// job written, flushed and closed. A connect replaces the earlier connection; a connection that
// carries no job within a while is closed, so an idle till does not hold the printer (many
// network printers serve one connection at a time).
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vz::components {

class TcpPrinterConnection {
 public:
  static constexpr auto kIdleLimit = std::chrono::seconds(15);
  static constexpr auto kWriteLimit = std::chrono::seconds(60);
  // How long a closing connection waits for the printer to close its side.
  static constexpr auto kCloseWait = std::chrono::seconds(5);

  static TcpPrinterConnection& instance();

  // True when the connection is open; false when the address does not resolve, the printer
  // refuses, or `timeout` passes first.
  asio::awaitable<bool> connect(std::string address, int port, std::chrono::milliseconds timeout);
  // False when no connection is open or the write fails or stalls past kWriteLimit.
  asio::awaitable<bool> send(std::vector<std::uint8_t> data);
};

}  // namespace vz::components
