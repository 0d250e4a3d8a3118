#include "zvt/zvt_server.hpp"

#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
#include "zvt/zvt_event_bus.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <stdexcept>

namespace vz::zvt {
namespace {

// After a failed accept (for example no file descriptors left) the listener tries again after
// this pause instead of spinning.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

std::shared_ptr<ZvtServer>& activeServer() {
  static std::shared_ptr<ZvtServer> server;
  return server;
}

}  // namespace

std::shared_ptr<ZvtServer> ZvtServer::create(Callbacks callbacks, std::int64_t port) {
  // The constructor is private, which std::make_shared cannot reach. Shared ownership is required,
  // because start() and stop() call shared_from_this().
  return std::shared_ptr<ZvtServer>(new ZvtServer(std::move(callbacks), port));
}

ZvtServer::ZvtServer(Callbacks callbacks, std::int64_t port)
    : callbacks_(std::move(callbacks)),
      port_(port),
      clientState_(ZvtClientState::create()),
      trafficLogger_(ZvtTrafficLogger::create()) {}

std::shared_ptr<ZvtServer> ZvtServer::active() { return activeServer(); }
void ZvtServer::setActive(std::shared_ptr<ZvtServer> server) { activeServer() = std::move(server); }

void ZvtServer::_log(const std::string& line) {
  if (callbacks_.log) callbacks_.log(line);
}

std::optional<std::uint16_t> ZvtServer::boundPort() const {
  if (!acceptor_) return std::nullopt;
  std::error_code ec;
  const auto local = acceptor_->local_endpoint(ec);
  if (ec) return std::nullopt;
  return local.port();
}

asio::awaitable<void> ZvtServer::start() {
  // A server that is already listening keeps its acceptor and its traffic log.
  if (acceptor_) co_return;
  auto self = shared_from_this();
  try {
    co_await trafficLogger_->reset();
    // Checked before the cast to 16 bits, which would turn 70000 into 4464. The exception ends in
    // the same log line as a failed bind.
    if (port_ < 0 || port_ > 65535) throw std::invalid_argument("Invalid port " + std::to_string(port_));
    asio::ip::tcp::acceptor acceptor(loop());
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::any(),
                                           static_cast<std::uint16_t>(port_));
    acceptor.open(endpoint.protocol());
    // A reconfiguration binds the port its predecessor just released.
    acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    // Stored only once bind and listen have succeeded, so after a failure isListening() stays
    // false and start() can be called again.
    acceptor_.emplace(std::move(acceptor));
  } catch (const std::exception& e) {
    _log(std::string("Konnte nicht binden: ") + e.what());
    co_return;
  }
  _log("ZVT TCP Listener gestartet auf 0.0.0.0:" + std::to_string(port_));
  // Must exist before the loop is spawned: _acceptLoop dereferences it, and stop() waits on it.
  acceptLoopDone_.emplace();
  // The server is passed as a parameter, not captured: a coroutine keeps its parameters in its own
  // frame, while the lambda object is gone after this statement.
  spawn([](std::shared_ptr<ZvtServer> server) -> asio::awaitable<void> {
    co_await server->_acceptLoop();
  }(self));
}

asio::awaitable<void> ZvtServer::_acceptLoop() {
  auto done = *acceptLoopDone_;
  while (acceptor_ && acceptor_->is_open()) {
    auto [ec, socket] = co_await acceptor_->async_accept(asio::experimental::as_tuple(asio::use_awaitable));
    // stop() may have closed the acceptor while the accept was pending, so it is tested again
    // before the result is used.
    if (!acceptor_ || !acceptor_->is_open() || ec == asio::error::operation_aborted) break;
    if (ec) {
      _log("Serverfehler: " + ec.message());
      co_await sleepFor(kAcceptRetryPause);
      continue;
    }
    _handleClient(std::move(socket));
  }
  _log("Server geschlossen.");
  done.complete();
}

void ZvtServer::_handleClient(asio::ip::tcp::socket socket) {
  std::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  _log("Client verbunden: " + (ec ? std::string("(remote info nicht verfügbar)")
                                  : remote.address().to_string() + ":" + std::to_string(remote.port())));
  const std::uint64_t id = nextConnectionId_++;
  std::weak_ptr<ZvtServer> weak = weak_from_this();
  ZvtConnection::Callbacks callbacks{
      callbacks_.log,
      [weak, id] {
        if (auto server = weak.lock()) server->connections_.erase(id);
      },
      callbacks_.payment,
      callbacks_.refund,
      callbacks_.reversal,
      [weak, id] {
        auto server = weak.lock();
        return !server || server->_mayStartDialogue(id);
      },
  };
  auto connection = ZvtConnection::create(ZvtEventBus::instance(), std::move(callbacks),
                                          std::move(socket), clientState_, trafficLogger_);
  connections_.emplace(id, connection);
  connection->start();
}

bool ZvtServer::_mayStartDialogue(std::uint64_t id) {
  for (const auto& [other, connection] : connections_) {
    if (other != id && connection->dialogueRunning()) return false;
  }
  if (dialogueConnection_ != 0 && dialogueConnection_ != id) {
    if (auto it = connections_.find(id); it != connections_.end()) {
      _log("Dialog wechselt zur Verbindung " + it->second->remoteText() + ".");
    }
  }
  dialogueConnection_ = id;
  return true;
}

std::size_t ZvtServer::bufferedByteCount() const {
  std::size_t total = 0;
  for (const auto& [id, connection] : connections_) total += connection->bufferedByteCount();
  return total;
}

asio::awaitable<void> ZvtServer::stop() {
  auto self = shared_from_this();
  if (acceptor_) {
    std::error_code ec;
    acceptor_->close(ec);
    // The loop still uses acceptor_ when it resumes from the cancelled accept, so the reset below
    // has to wait for it. If the loop is in its retry pause, this wait lasts until the pause ends.
    if (acceptLoopDone_) co_await acceptLoopDone_->wait();
  }
  // Disposing removes a connection from the table: walk a copy.
  auto connections = std::move(connections_);
  connections_.clear();
  // The callbacks erase from the member table, now empty, so the iteration here stays valid.
  for (auto& [id, connection] : connections) connection->dispose();
  clientState_->resetSession();
  acceptor_.reset();
  acceptLoopDone_.reset();
  _log("Listener gestoppt.");
  co_await trafficLogger_->dispose();
}

}  // namespace vz::zvt
