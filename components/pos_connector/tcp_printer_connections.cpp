/*
 * A connect stores its socket in one map under a fresh number. A send takes that entry out, writes
 * the job and leaves the closing to a spawned coroutine, while a query borrows the socket and
 * leaves the entry for the later send. The idle timer started by connect, or a call to close,
 * removes an entry that no send has claimed. The object must be owned by a shared_ptr, since the
 * member coroutines hold one to outlive their waits. Other calls can change the map during a wait,
 * so no iterator is used after one.
 */
#include "components/pos_connector/tcp_printer_connections.hpp"

#include "components/pos_connector/printer_query.hpp"
#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "engine/debug_log.hpp"

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>

namespace vz::components {
namespace {

using asio::ip::tcp;
using PrinterSocket = std::shared_ptr<tcp::socket>;

// The error-code overloads matter: shutdown fails on a socket that never connected, and that must
// neither throw out of the callers' cleanup nor keep close from running.
void closePrinterSocketQuietly(tcp::socket& socket) {
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

asio::awaitable<void> openPrinterSocket(PrinterSocket socket, std::string address, int port) {
  std::error_code ec;
  // A numeric address needs no lookup; a host name sets ec and goes to the resolver below.
  auto ip = asio::ip::make_address(address, ec);
  if (!ec) {
    co_await socket->async_connect(tcp::endpoint(ip, static_cast<unsigned short>(port)), asio::use_awaitable);
    co_return;
  }
  tcp::resolver resolver(socket->get_executor());
  auto endpoints = co_await resolver.async_resolve(address, std::to_string(port), asio::use_awaitable);
  // Tries the resolved endpoints in turn and throws only when none of them accepts.
  co_await asio::async_connect(*socket, endpoints, asio::use_awaitable);
}

// Half-closes after the job and waits for the printer to close its side before closing ours.
// Closing at once while the printer has sent status bytes we never read would reset the
// connection, and a reset can throw away the end of the job still in flight.
asio::awaitable<void> closePrinterSocketAfterJob(PrinterSocket socket) {
  std::error_code ec;
  socket->shutdown(tcp::socket::shutdown_send, ec);
  // The socket is a parameter, not a capture, so the coroutine's own frame keeps it alive.
  auto drain = [](PrinterSocket s) -> asio::awaitable<void> {
    std::array<char, 512> buffer{};
    for (;;) {
      auto [error, n] = co_await s->async_read_some(asio::buffer(buffer), asio::experimental::as_tuple(asio::use_awaitable));
      // The printer closing its side arrives here as an end-of-file error, the normal way out.
      if (error) co_return;
    }
  };
  try {
    co_await withTimeout(drain(socket), TcpPrinterConnections::kCloseWait, "printer kept the connection open");
  } catch (...) {
  }
  closePrinterSocketQuietly(*socket);
}

}  // namespace

asio::awaitable<std::optional<std::int64_t>> TcpPrinterConnections::connect(std::string address, int port,
                                                                            std::chrono::milliseconds timeout) {
  auto self = shared_from_this();
  // Taken before the wait, so overlapping connects get different numbers. A failed connect uses
  // its number up: if the first fails, the next one is 2.
  const std::int64_t number = ++connects_;
  auto socket = std::make_shared<tcp::socket>(loop());
  try {
    co_await withTimeout(openPrinterSocket(socket, address, port), timeout,
                         "No connection to " + address + ":" + std::to_string(port) + " within the time limit");
  } catch (...) {
    debugLog("Network printer " + address + ":" + std::to_string(port) + ": " + errorText(std::current_exception()));
    closePrinterSocketQuietly(*socket);
    co_return std::nullopt;
  }
  // The map entry owns the timer, so a strong pointer in its action would make the object keep
  // itself alive.
  std::weak_ptr<TcpPrinterConnections> weak = self;
  auto idleClose = std::make_shared<DelayedAction>(kIdleLimit, [weak, number] {
    auto connections = weak.lock();
    if (!connections || !connections->open_.count(number)) return;
    debugLog("Network printer: closing a connection that carried no job");
    connections->close(number);
  });
  open_.emplace(number, Open{socket, std::move(idleClose)});
  co_return number;
}

asio::awaitable<bool> TcpPrinterConnections::send(std::int64_t number, std::vector<std::uint8_t> data) {
  auto self = shared_from_this();
  auto it = open_.find(number);
  if (it == open_.end()) co_return false;
  // Removed before the first wait, so a second send or a close for this number finds nothing and
  // cannot disturb the write.
  Open connection = std::move(it->second);
  open_.erase(it);
  connection.idleClose->cancel();
  PrinterSocket socket = connection.socket;
  if (!socket->is_open()) co_return false;
  try {
    co_await withTimeout(asio::async_write(*socket, asio::buffer(data), asio::use_awaitable), kWriteLimit,
                         "The network printer stopped taking data");
  } catch (...) {
    debugLog("Network printer: " + errorText(std::current_exception()));
    closePrinterSocketQuietly(*socket);
    co_return false;
  }
  // Spawned so that the caller need not wait up to kCloseWait. True therefore means the bytes were
  // handed to the network, not that they were printed.
  spawn(closePrinterSocketAfterJob(socket));
  co_return true;
}

asio::awaitable<std::optional<std::vector<std::uint8_t>>> TcpPrinterConnections::query(
    std::int64_t number, std::vector<std::uint8_t> request, std::size_t replyBytes, std::chrono::milliseconds limit) {
  auto self = shared_from_this();
  auto it = open_.find(number);
  if (it == open_.end() || !it->second.socket->is_open()) co_return std::nullopt;
  // Held for the question: an idle close meanwhile must not pull the socket from under it.
  PrinterSocket socket = it->second.socket;
  PrinterReply reply = co_await askPrinter(socket, std::move(request), replyBytes, limit);
  // A printer that hung up during the question takes no job: the job's send answers false.
  if (reply.broken) close(number);
  // None means the request was not written; a written request without an answer is told apart by
  // its empty vector.
  if (!reply.written) co_return std::nullopt;
  co_return std::move(reply.bytes);
}

void TcpPrinterConnections::close(std::int64_t number) {
  auto it = open_.find(number);
  if (it == open_.end()) return;
  it->second.idleClose->cancel();
  closePrinterSocketQuietly(*it->second.socket);
  open_.erase(it);
}

}  // namespace vz::components
