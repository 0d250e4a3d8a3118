// Running tasks to their end on the real loop, for tests.
#pragma once

#include "engine/async/loop.hpp"
#include "engine/async/timers.hpp"

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace vz::testing {

template <class T>
T runTask(asio::awaitable<T> task) {
  std::exception_ptr failure;
  bool done = false;
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(loop(), std::move(task), [&](std::exception_ptr e) {
      failure = e;
      done = true;
    });
    runLoopUntil([&] { return done; });
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> result;
    asio::co_spawn(loop(), std::move(task), [&](std::exception_ptr e, T value) {
      failure = e;
      if (!e) result.emplace(std::move(value));
      done = true;
    });
    runLoopUntil([&] { return done; });
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

// Runs the loop until `done` or `limit` passed; returns whether `done` holds.
inline bool waitUntil(const std::function<bool()>& done, Duration limit = std::chrono::seconds(3)) {
  auto timedOut = std::make_shared<bool>(false);
  asio::steady_timer timer(loop(), limit);
  timer.async_wait([timedOut](const std::error_code& ec) {
    if (!ec) *timedOut = true;
  });
  runLoopUntil([&] { return done() || *timedOut; });
  timer.cancel();
  // Let the cancelled wait finish so it does not outlive this frame's timer object.
  loop().poll();
  return done();
}

inline void runFor(Duration duration) {
  waitUntil([] { return false; }, duration);
}

}  // namespace vz::testing
