#include "components/pos_connector/tcp_printer_connection.hpp"

#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
#include "engine/debug_log.hpp"

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <memory>
#include <optional>

namespace vz::components {
namespace {

using asio::ip::tcp;
using Socket = std::shared_ptr<tcp::socket>;

struct ConnectionState {
  Socket socket;  // the open connection waiting for its job, if any
  std::optional<DelayedAction> idleClose;
  std::uint64_t connects = 0;  // numbers the connect attempts; the latest one owns the slot
};

ConnectionState& state() {
  static ConnectionState s;
  return s;
}

void closeQuietly(tcp::socket& socket) {
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

void forget() {
  auto& s = state();
  if (s.idleClose) s.idleClose->cancel();
  s.idleClose.reset();
  if (s.socket) closeQuietly(*s.socket);
  s.socket.reset();
}

asio::awaitable<void> openConnection(Socket socket, std::string address, int port) {
  std::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (!ec) {
    co_await socket->async_connect(tcp::endpoint(ip, static_cast<unsigned short>(port)), asio::use_awaitable);
    co_return;
  }
  tcp::resolver resolver(socket->get_executor());
  auto endpoints = co_await resolver.async_resolve(address, std::to_string(port), asio::use_awaitable);
  co_await asio::async_connect(*socket, endpoints, asio::use_awaitable);
}

// Half-closes after the job and waits for the printer to close its side before closing ours.
// Closing at once while the printer has sent status bytes we never read would reset the
// connection, and a reset can throw away the end of the job still in flight.
asio::awaitable<void> closeAfterJob(Socket socket) {
  std::error_code ec;
  socket->shutdown(tcp::socket::shutdown_send, ec);
  auto drain = [](Socket s) -> asio::awaitable<void> {
    std::array<char, 512> buffer{};
    for (;;) {
      auto [error, n] = co_await s->async_read_some(asio::buffer(buffer), asio::experimental::as_tuple(asio::use_awaitable));
      if (error) co_return;
    }
  };
  try {
    co_await withTimeout(drain(socket), TcpPrinterConnection::kCloseWait, "printer kept the connection open");
  } catch (...) {
  }
  closeQuietly(*socket);
}

}  // namespace

TcpPrinterConnection& TcpPrinterConnection::instance() {
  static TcpPrinterConnection connection;
  return connection;
}

asio::awaitable<bool> TcpPrinterConnection::connect(std::string address, int port, std::chrono::milliseconds timeout) {
  const std::uint64_t number = ++state().connects;
  forget();
  auto socket = std::make_shared<tcp::socket>(loop());
  try {
    co_await withTimeout(openConnection(socket, address, port), timeout,
                         "No connection to " + address + ":" + std::to_string(port) + " within the time limit");
  } catch (...) {
    debugLog("Network printer " + address + ":" + std::to_string(port) + ": " + errorText(std::current_exception()));
    closeQuietly(*socket);
    co_return false;
  }
  auto& s = state();
  if (number != s.connects) {
    // A later connect replaced this one while it was under way: its job must not go out here.
    closeQuietly(*socket);
    co_return false;
  }
  s.socket = socket;
  s.idleClose.emplace(kIdleLimit, [weak = std::weak_ptr<tcp::socket>(socket)] {
    auto open = weak.lock();
    if (open && state().socket == open) {
      debugLog("Network printer: closing a connection that carried no job");
      state().socket.reset();
      closeQuietly(*open);
    }
  });
  co_return true;
}

asio::awaitable<bool> TcpPrinterConnection::send(std::vector<std::uint8_t> data) {
  auto& s = state();
  Socket socket = std::move(s.socket);
  s.socket.reset();
  if (s.idleClose) s.idleClose->cancel();
  s.idleClose.reset();
  if (!socket || !socket->is_open()) co_return false;
  try {
    co_await withTimeout(asio::async_write(*socket, asio::buffer(data), asio::use_awaitable), kWriteLimit,
                         "The network printer stopped taking data");
  } catch (...) {
    debugLog("Network printer: " + errorText(std::current_exception()));
    closeQuietly(*socket);
    co_return false;
  }
  spawn(closeAfterJob(socket));
  co_return true;
}

}  // namespace vz::components
