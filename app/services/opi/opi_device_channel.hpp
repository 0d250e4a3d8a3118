// The device channel: some installations have the terminal open a second connection to the point
// of sale for its device requests. While a payment runs we listen on the configured port, accept
// connections from the payment's terminal only, read device requests framed as on the main
// connection and answer each on the connection it came on. Destroying the channel stops it.
#pragma once

#include "app/services/opi/opi_client.hpp"

#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace vz::app {

class OpiDeviceChannel {
 public:
  // At most this many device channel connections at once; more are refused.
  static constexpr std::size_t kMaxConnections = 4;

  // Listens on `listenAddress`:`port` for connections from `terminal` only. Throws
  // std::system_error when the port cannot be bound.
  OpiDeviceChannel(const asio::ip::address& listenAddress, std::uint16_t port, asio::ip::address terminal,
                   OpiDeviceAnswerer answerer, OpiClient::LogSink log);
  ~OpiDeviceChannel();
  OpiDeviceChannel(const OpiDeviceChannel&) = delete;
  OpiDeviceChannel& operator=(const OpiDeviceChannel&) = delete;

  std::uint16_t port() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vz::app
