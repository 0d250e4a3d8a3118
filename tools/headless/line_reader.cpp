#include "tools/headless/line_reader.hpp"

#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <fcntl.h>
#include <unistd.h>

namespace vz::headless {

LineReader::LineReader(int fd, std::size_t maxLineLength, Handlers handlers)
    : input_(loop(), ::dup(fd)),
      originalFlags_(::fcntl(fd, F_GETFL)),
      maxLineLength_(maxLineLength),
      handlers_(std::move(handlers)) {}

LineReader::~LineReader() {
  // Asio makes the descriptor non-blocking, which a terminal shares with the shell.
  if (originalFlags_ >= 0) ::fcntl(input_.native_handle(), F_SETFL, originalFlags_);
}

void LineReader::start() { spawn(_read()); }

asio::awaitable<void> LineReader::_read() {
  std::array<char, 64 * 1024> chunk{};
  for (;;) {
    auto [ec, n] = co_await input_.async_read_some(asio::buffer(chunk),
                                                   asio::experimental::as_tuple(asio::use_awaitable));
    if (n > 0) _deliver(std::string_view(chunk.data(), n));
    if (ec) break;
  }
  // A last line without its line feed still counts.
  if (!pending_.empty() && !discarding_ && handlers_.line) handlers_.line(pending_);
  pending_.clear();
  if (handlers_.end) handlers_.end();
}

void LineReader::_deliver(std::string_view data) {
  while (!data.empty()) {
    auto newline = data.find('\n');
    std::string_view piece = data.substr(0, newline);
    if (!discarding_) {
      if (pending_.size() + piece.size() > maxLineLength_) {
        discarding_ = true;
        pending_.clear();
        if (handlers_.lineTooLong) handlers_.lineTooLong();
      } else {
        pending_.append(piece);
      }
    }
    if (newline == std::string_view::npos) return;
    if (!discarding_) {
      std::string line = std::move(pending_);
      pending_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (handlers_.line) handlers_.line(line);
    }
    discarding_ = false;
    data.remove_prefix(newline + 1);
  }
}

}  // namespace vz::headless
