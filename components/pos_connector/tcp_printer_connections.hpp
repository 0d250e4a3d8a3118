// The connector's TCP connections to network printers, each one a job's own: a connect opens a
// connection and names it by a number, the job is written over that connection, flushed and the
// connection closed. Jobs to different printers therefore never meet; a connection that carries no
// job within a while is closed, so an idle till does not hold the printer (many network printers
// serve one connection at a time).
#pragma once

#include "engine/async/timers.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vz::components {

class TcpPrinterConnections : public std::enable_shared_from_this<TcpPrinterConnections> {
 public:
  static constexpr auto kIdleLimit = std::chrono::seconds(15);
  static constexpr auto kWriteLimit = std::chrono::seconds(60);
  // How long a closing connection waits for the printer to close its side.
  static constexpr auto kCloseWait = std::chrono::seconds(5);

  // The number of the open connection; none when the address does not resolve, the printer
  // refuses, or `timeout` passes first.
  asio::awaitable<std::optional<std::int64_t>> connect(std::string address, int port,
                                                      std::chrono::milliseconds timeout);
  // Writes the job over connection `number` and closes it. False when no such connection is open
  // or the write fails or stalls past kWriteLimit.
  asio::awaitable<bool> send(std::int64_t number, std::vector<std::uint8_t> data);
  // Writes a real-time request over connection `number`, which stays open for the job, and
  // collects at most `replyBytes` of the printer's reply within `limit`. None when no such
  // connection is open or the request could not be written.
  asio::awaitable<std::optional<std::vector<std::uint8_t>>> query(std::int64_t number, std::vector<std::uint8_t> request,
                                                                std::size_t replyBytes, std::chrono::milliseconds limit);
  // Closes connection `number` without a job; nothing when it is not open.
  void close(std::int64_t number);

  std::size_t openCount() const { return open_.size(); }

 private:
  struct Open {
    std::shared_ptr<asio::ip::tcp::socket> socket;
    std::shared_ptr<DelayedAction> idleClose;
  };
  std::map<std::int64_t, Open> open_;
  std::int64_t connects_ = 0;
};

}  // namespace vz::components
