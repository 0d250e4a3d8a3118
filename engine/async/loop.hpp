// The process's one event loop. Everything (sockets, timers, channels, the page's calls) completes
// on it; in the GUI GLib drives it, in the headless runner and the tests it runs on its own.
#pragma once

#include <asio/io_context.hpp>

namespace vz {

asio::io_context& loop();

// Runs the loop until `done` is true or nothing is left to do; for tests and tools.
template <class Predicate>
void runLoopUntil(Predicate done) {
  auto& io = loop();
  io.restart();
  while (!done()) {
    if (io.run_one() == 0) break;
  }
}

}  // namespace vz
