// One real-time question to a printer over an open stream (a TCP connection or a Bluetooth serial
// link): the request is written, and the reply collected as it comes, in however many pieces,
// until it is complete or the time is up. The stream stays open for the job that follows.
#pragma once

#include "engine/async/timers.hpp"
#include "engine/async/spawn.hpp"
#include "engine/debug_log.hpp"

#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vz::components {

// Replies longer than this are not collected: what a printer sends beyond stays unread.
inline constexpr std::size_t kMaxQueryReply = 64;

struct PrinterReply {
  bool written = false;  // the request went out
  bool broken = false;   // the printer closed the stream or it failed: no job can follow on it
  std::vector<std::uint8_t> bytes;
};

// What the printer answered within `limit` (at most `replyBytes` bytes, perhaps none). A printer
// that closes or errs mid-reply gives what came before, and the stream is marked broken.
template <class Stream>
asio::awaitable<PrinterReply> askPrinter(std::shared_ptr<Stream> stream, std::vector<std::uint8_t> request,
                                         std::size_t replyBytes, std::chrono::milliseconds limit) {
  using Exchange = PrinterReply;
  auto exchange = std::make_shared<Exchange>();
  const std::size_t wanted = std::min(replyBytes, kMaxQueryReply);
  auto talk = [](std::shared_ptr<Stream> s, std::vector<std::uint8_t> bytes, std::shared_ptr<Exchange> x,
                 std::size_t n) -> asio::awaitable<void> {
    co_await asio::async_write(*s, asio::buffer(bytes), asio::use_awaitable);
    x->written = true;
    std::uint8_t buffer[kMaxQueryReply];
    while (x->bytes.size() < n) {
      auto [error, got] = co_await s->async_read_some(asio::buffer(buffer, n - x->bytes.size()),
                                                      asio::experimental::as_tuple(asio::use_awaitable));
      x->bytes.insert(x->bytes.end(), buffer, buffer + got);
      if (error && error != asio::error::operation_aborted) x->broken = true;
      if (error) co_return;
    }
  };
  std::string what = "the printer's reply";
  try {
    co_await withTimeout(talk(stream, std::move(request), exchange, wanted), limit, std::move(what));
  } catch (const TimeoutError&) {
  } catch (...) {
    debugLog("Printer question: " + errorText(std::current_exception()));
    exchange->broken = true;
  }
  co_return std::move(*exchange);
}

}  // namespace vz::components
