// Standard input on POSIX: a non-blocking descriptor that the loop waits on.
#include "tools/headless/line_reader.hpp"

#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <fcntl.h>
#include <unistd.h>

namespace vz::headless {

// Works on a duplicate of descriptor 0, so closing it leaves the original open. Both share their
// status flags, which is why the original flags are noted here, before the first read.
struct StandardInput::State {
  explicit State(LineReader& l)
      : lines(l), input(loop(), ::dup(STDIN_FILENO)), originalFlags(::fcntl(STDIN_FILENO, F_GETFL)) {}
  LineReader& lines;
  asio::posix::stream_descriptor input;
  int originalFlags;
};

StandardInput::StandardInput(LineReader& lines) : state_(std::make_unique<State>(lines)) {}

StandardInput::~StandardInput() {
  // Asio makes the descriptor non-blocking, which a terminal shares with the shell.
  if (state_->originalFlags >= 0) ::fcntl(state_->input.native_handle(), F_SETFL, state_->originalFlags);
}

namespace {

// Takes references, so the State must outlive this coroutine. The chunk lives in the coroutine's
// frame and stays valid while a read is pending.
asio::awaitable<void> readAll(asio::posix::stream_descriptor& input, LineReader& lines) {
  std::array<char, 64 * 1024> chunk{};
  for (;;) {
    auto [ec, n] = co_await input.async_read_some(asio::buffer(chunk),
                                                  asio::experimental::as_tuple(asio::use_awaitable));
    // Bytes are delivered before the error is looked at, so none that come with it are lost. End
    // of file arrives as an error too, and each error leads to finish().
    if (n > 0) lines.deliver(std::string_view(chunk.data(), n));
    if (ec) break;
  }
  lines.finish();
}

}  // namespace

// Meant to be called once: a second reader would compete for the same bytes.
void StandardInput::start() { spawn(readAll(state_->input, state_->lines)); }

}  // namespace vz::headless
