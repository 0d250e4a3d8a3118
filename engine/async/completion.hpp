// A one-shot completion: one side completes it (with a value or a failure), any number of tasks
// wait for it. A copy is a handle on the same completion, so callbacks can capture it by value.
#pragma once

#include "engine/async/loop.hpp"

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <type_traits>

namespace vz {

template <class T = void>
class Completion {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

 public:
  Completion() : state_(std::make_shared<State>()) {}

  bool isCompleted() const { return state_->value.has_value() || state_->error != nullptr; }

  // Later calls after the first have no effect.
  template <class... V>
  void complete(V&&... value) {
    if (isCompleted()) return;
    if constexpr (std::is_void_v<T>) {
      state_->value.emplace(true);
    } else {
      state_->value.emplace(std::forward<V>(value)...);
    }
    state_->timer.cancel();
  }

  void fail(std::exception_ptr error) {
    if (isCompleted()) return;
    state_->error = std::move(error);
    state_->timer.cancel();
  }

  // Waits until completed; rethrows the failure. Cancelling the waiting task (for example through
  // withTimeout) ends the wait with asio::error::operation_aborted.
  asio::awaitable<T> wait() const {
    auto state = state_;
    while (!state->value.has_value() && !state->error) {
      auto [ec] = co_await state->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      if (state->value.has_value() || state->error) break;
      if (ec == asio::error::operation_aborted) {
        // Our own cancel() only runs after a value was stored, so this is a cancelled wait.
        throw std::system_error(asio::error::operation_aborted);
      }
    }
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) co_return *state->value;
  }

 private:
  struct State {
    asio::steady_timer timer{loop(), asio::steady_timer::time_point::max()};
    std::optional<Stored> value;
    std::exception_ptr error;
  };
  std::shared_ptr<State> state_;
};

}  // namespace vz
