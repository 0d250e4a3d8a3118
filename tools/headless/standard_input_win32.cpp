// Standard input on Windows. Asio reads handles through the I/O completion port, which needs a
// handle opened for overlapped I/O; the standard input a program inherits is an anonymous pipe,
// a console or a file, none of them opened so. One thread of its own therefore waits in a
// blocking ReadFile (the way any handle type works) and hands each chunk to the loop, where all
// parsing happens; it reads the next chunk only once the loop has taken the last one, so a slow
// loop never makes input pile up in memory.
#include "tools/headless/line_reader.hpp"

#include "engine/async/loop.hpp"
#include "engine/crash_record.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vz::headless {

struct StandardInput::State {
  explicit State(LineReader& l) : lines(l) {}
  LineReader& lines;
  bool started = false;
};

namespace {

// Between the reading thread and the loop: whether the loop still holds the last chunk.
struct HandOff {
  std::mutex mutex;
  std::condition_variable taken;
  bool pending = false;
};

// `busy` keeps the loop from counting as idle while this thread waits for input: without it the
// runner could end before the first line, with calls unread.
void readInput(HANDLE input, LineReader* lines, std::shared_ptr<HandOff> handOff,
               asio::executor_work_guard<asio::io_context::executor_type> busy) {
  reserveCrashFilterStack();
  std::string chunk(64 * 1024, '\0');
  for (;;) {
    DWORD n = 0;
    // Ends with the input (0 bytes: end of file; ERROR_BROKEN_PIPE: the writer closed the pipe)
    // or with a read error, which ends the input too.
    if (!::ReadFile(input, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr) || n == 0) break;
    {
      std::lock_guard lock(handOff->mutex);
      handOff->pending = true;
    }
    asio::post(loop(), [lines, handOff, data = chunk.substr(0, n)] {
      lines->deliver(data);
      std::lock_guard lock(handOff->mutex);
      handOff->pending = false;
      handOff->taken.notify_one();
    });
    std::unique_lock lock(handOff->mutex);
    handOff->taken.wait(lock, [&] { return !handOff->pending; });
  }
  asio::post(loop(), [lines] { lines->finish(); });
  busy.reset();
}

}  // namespace

StandardInput::StandardInput(LineReader& lines) : state_(std::make_unique<State>(lines)) {}

// The reading thread may still sit in ReadFile; the process ends with it.
StandardInput::~StandardInput() = default;

void StandardInput::start() {
  if (state_->started) return;
  state_->started = true;
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) {
    asio::post(loop(), [lines = &state_->lines] { lines->finish(); });
    return;
  }
  std::thread(readInput, input, &state_->lines, std::make_shared<HandOff>(), asio::make_work_guard(loop())).detach();
}

}  // namespace vz::headless
