// The process's one event loop. Everything (sockets, timers, channels, the page's calls) completes
// on it; in the GUI GLib drives it, in the headless runner and the tests it runs on its own.
#pragma once

#include <asio/io_context.hpp>

#include <cstddef>

namespace vz {

asio::io_context& loop();

// Run one handler of the loop (runOne waits for one, pollOne only takes a ready one) and return
// how many ran. An exception escaping the handler goes to the error hook and the loop goes on:
// whatever runs on the loop cannot take the process down. Everything that drives the loop uses
// these, never io_context::run_one or poll_one.
std::size_t runOne();
std::size_t pollOne();

// Runs the loop until `done` is true or nothing is left to do; for tests and tools.
template <class Predicate>
void runLoopUntil(Predicate done) {
  loop().restart();
  while (!done()) {
    if (runOne() == 0) break;
  }
}

}  // namespace vz
