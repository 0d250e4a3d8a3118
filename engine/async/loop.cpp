#include "engine/async/loop.hpp"

#include "engine/async/spawn.hpp"

#include <exception>

namespace vz {

asio::io_context& loop() {
  // One thread runs it; telling Asio so drops its internal locking. It lives as long as the
  // process and is never destroyed: tasks still waiting when a program returns from main (tests
  // do) would otherwise be torn down against a half-destroyed loop.
  // On Windows the hint is the number of threads the completion port lets run at once: there a
  // second thread waits on the port for the message loop (engine/win32/completion_port_waiter),
  // and a port for one would hold the loop back while that thread finishes a turn.
#ifdef _WIN32
  static asio::io_context* io = new asio::io_context(2);
#else
  static asio::io_context* io = new asio::io_context(1);
#endif
  return *io;
}

namespace {

template <class Step>
std::size_t runGuarded(Step step) {
  try {
    return step(loop());
  } catch (...) {
    // The handler that threw has run (and is gone); the loop's state is intact.
    reportUnhandled(std::current_exception());
    return 1;
  }
}

}  // namespace

std::size_t runOne() {
  return runGuarded([](asio::io_context& io) { return io.run_one(); });
}

std::size_t pollOne() {
  return runGuarded([](asio::io_context& io) { return io.poll_one(); });
}

}  // namespace vz
