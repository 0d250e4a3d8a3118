// One real-time question to a printer over an open stream (a TCP connection or a Bluetooth serial
// link): the request is written, and the reply collected as it comes, in however many pieces,
// until it is complete or the time is up. The stream stays open for the job that follows.
#pragma once

#include "engine/async/timers.hpp"
#include "engine/async/spawn.hpp"
#include "engine/debug_log.hpp"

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

// The bytes the printer answered within `limit` (at most `replyBytes`, perhaps none); none when the
// request could not be written. A printer that closes or errs mid-reply gives what came before.
template <class Stream>
asio::awaitable<std::optional<std::vector<std::uint8_t>>> askPrinter(std::shared_ptr<Stream> stream,
                                                                      std::vector<std::uint8_t> request,
                                                                      std::size_t replyBytes,
                                                                      std::chrono::milliseconds limit) {
  struct Exchange {
    bool written = false;
    std::vector<std::uint8_t> reply;
  };
  auto exchange = std::make_shared<Exchange>();
  const std::size_t wanted = std::min(replyBytes, kMaxQueryReply);
  auto talk = [](std::shared_ptr<Stream> s, std::vector<std::uint8_t> bytes, std::shared_ptr<Exchange> x,
                 std::size_t n) -> asio::awaitable<void> {
    co_await asio::async_write(*s, asio::buffer(bytes), asio::use_awaitable);
    x->written = true;
    std::uint8_t buffer[kMaxQueryReply];
    while (x->reply.size() < n) {
      auto [error, got] = co_await s->async_read_some(asio::buffer(buffer, n - x->reply.size()),
                                                      asio::experimental::as_tuple(asio::use_awaitable));
      x->reply.insert(x->reply.end(), buffer, buffer + got);
      if (error) co_return;
    }
  };
  std::string what = "the printer's reply";
  try {
    co_await withTimeout(talk(stream, std::move(request), exchange, wanted), limit, std::move(what));
  } catch (const TimeoutError&) {
  } catch (...) {
    debugLog("Printer question: " + errorText(std::current_exception()));
  }
  if (!exchange->written) co_return std::nullopt;
  co_return std::move(exchange->reply);
}

}  // namespace vz::components
