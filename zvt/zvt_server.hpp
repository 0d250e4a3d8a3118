// The emulated terminal's listener: accepts registers on a TCP port and gives each its own
// connection; all connections of one server share one terminal session and one traffic log. It
// decides which connection's register is in a dialogue: whoever sends a command while no other
// connection's dialogue runs.
#pragma once

#include "engine/async/completion.hpp"
#include "zvt/zvt_client_state.hpp"
#include "zvt/zvt_connection.hpp"
#include "zvt/zvt_traffic_logger.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vz::zvt {

class ZvtServer : public std::enable_shared_from_this<ZvtServer> {
 public:
  struct Callbacks {
    ZvtConnection::LogCallback log;
    ZvtConnection::AmountCallback payment;
    ZvtConnection::AmountCallback refund;
    ZvtConnection::ReversalCallback reversal;
  };

  static std::shared_ptr<ZvtServer> create(Callbacks callbacks, std::int64_t port);

  // The process's current server: none until the page first configures the proxy.
  static std::shared_ptr<ZvtServer> active();
  static void setActive(std::shared_ptr<ZvtServer> server);

  // Starts a fresh traffic log and listens on 0.0.0.0 and the port. A failure to bind is
  // logged ("Konnte nicht binden: …") and leaves the server not listening.
  asio::awaitable<void> start();
  // Closes the listener, disposes every connection (their sockets stay open), resets the terminal
  // state and closes the traffic log.
  asio::awaitable<void> stop();

  bool isListening() const { return acceptor_.has_value(); }
  std::int64_t port() const { return port_; }
  // The port actually bound (differs from port() only when port 0 asked the system to choose).
  std::optional<std::uint16_t> boundPort() const;
  const std::shared_ptr<ZvtClientState>& clientState() const { return clientState_; }
  const std::shared_ptr<ZvtTrafficLogger>& trafficLogger() const { return trafficLogger_; }
  std::size_t connectionCount() const { return connections_.size(); }
  // The registers' bytes not yet taken as a unit, over all connections.
  std::size_t bufferedByteCount() const;

  void _handleClient(asio::ip::tcp::socket socket);

 private:
  ZvtServer(Callbacks callbacks, std::int64_t port);
  void _log(const std::string& line);
  asio::awaitable<void> _acceptLoop();
  // False while the dialogue of a connection other than `id` runs; otherwise `id` has it now.
  bool _mayStartDialogue(std::uint64_t id);

  Callbacks callbacks_;
  std::int64_t port_;
  std::optional<asio::ip::tcp::acceptor> acceptor_;
  std::optional<Completion<void>> acceptLoopDone_;
  std::map<std::uint64_t, std::shared_ptr<ZvtConnection>> connections_;
  std::uint64_t nextConnectionId_ = 1;
  std::uint64_t dialogueConnection_ = 0;  // whose command was taken last; 0: none yet
  std::shared_ptr<ZvtClientState> clientState_;
  std::shared_ptr<ZvtTrafficLogger> trafficLogger_;
};

}  // namespace vz::zvt
