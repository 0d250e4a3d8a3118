// Running the real loop while waiting for something outside it (a file another process writes, a
// child's exit): the condition is checked after every handler and at least every 10 ms.
#pragma once

#include "engine/async/loop.hpp"

#include <asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace vz::testing {

// False when `limit` passed first.
inline bool runLoopWhileWaiting(const std::function<bool()>& done,
                                std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto ticker = std::make_shared<asio::steady_timer>(loop());
  auto tick = std::make_shared<std::function<void()>>();
  *tick = [ticker, weak = std::weak_ptr<std::function<void()>>(tick)] {
    ticker->expires_after(std::chrono::milliseconds(10));
    ticker->async_wait([weak](const std::error_code& ec) {
      if (ec) return;
      if (auto again = weak.lock()) (*again)();
    });
  };
  (*tick)();
  runLoopUntil([&] { return done() || std::chrono::steady_clock::now() >= deadline; });
  ticker->cancel();
  tick.reset();
  loop().restart();
  loop().poll();  // lets the cancelled tick finish
  return done();
}

// Runs the loop for a while, for "nothing happens" checks.
inline void runLoopFor(std::chrono::steady_clock::duration duration) {
  auto deadline = std::chrono::steady_clock::now() + duration;
  runLoopWhileWaiting([deadline] { return std::chrono::steady_clock::now() >= deadline; }, duration);
}

}  // namespace vz::testing
