// Waiting for time: a plain sleep, a time-limited wait and a cancellable delayed action.
#pragma once

#include "engine/async/loop.hpp"

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

namespace vz {

using Duration = std::chrono::steady_clock::duration;

asio::awaitable<void> sleepFor(Duration duration);

// A wait as log and trace lines write it: "5 s", or "250 ms" when it is no whole number of seconds.
inline std::string waitText(Duration wait) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
  return millis % 1000 == 0 ? std::to_string(millis / 1000) + " s" : std::to_string(millis) + " ms";
}

// The failure of a wait that ran out of time; its text is "TimeoutException: " and the given text.
class TimeoutError : public std::runtime_error {
 public:
  explicit TimeoutError(const std::string& text) : std::runtime_error("TimeoutException: " + text) {}
};

namespace detail {

// A task's outcome as a value: `||` below ends on the first branch that *succeeds*, so a task that
// fails must still finish normally, carrying its failure, or the wait would sit out the limit.
template <class T>
struct Settled {
  std::optional<T> value;
  std::exception_ptr error;
};
template <>
struct Settled<void> {
  std::exception_ptr error;
};

template <class T>
asio::awaitable<Settled<T>> settle(asio::awaitable<T> task) {
  Settled<T> out;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      out.value.emplace(co_await std::move(task));
    }
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return out;
}

}  // namespace detail

// Waits for `task` at most `limit`; when time runs out the task is cancelled (its waits end with
// operation_aborted) and TimeoutError is thrown. A task that fails earlier fails with its own error.
template <class T>
asio::awaitable<T> withTimeout(asio::awaitable<T> task, Duration limit, std::string text) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto result = co_await (detail::settle(std::move(task)) || timer.async_wait(asio::use_awaitable));
  if (result.index() == 1) throw TimeoutError(text);
  auto& settled = std::get<0>(result);
  if (settled.error) std::rethrow_exception(settled.error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*settled.value);
}

// Runs an action once after a delay unless cancelled first. Destroying the handle does not cancel:
// an action that touches its owner is bound to the owner's Lifetime (engine/async/lifetime.hpp).
class DelayedAction {
 public:
  DelayedAction(Duration delay, std::function<void()> action);
  void cancel();
  bool isPending() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vz
