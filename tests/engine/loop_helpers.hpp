// Running tasks to their end on the real loop, for tests.
#pragma once

#include "engine/async/loop.hpp"

#include <asio/co_spawn.hpp>

#include <exception>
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

}  // namespace vz::testing
