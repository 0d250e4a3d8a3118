/*
 * Both waits rest on a steady timer. The sleep belongs to the task awaiting it, while a delayed
 * action lives in state shared by its handle and the timer's handler.
 */
#include "engine/async/timers.hpp"

#include "engine/async/spawn.hpp"

namespace vz {

asio::awaitable<void> sleepFor(Duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

struct DelayedAction::State {
  asio::steady_timer timer{loop()};
  std::function<void()> action;
  bool pending = true;
};

DelayedAction::DelayedAction(Duration delay, std::function<void()> action)
    : state_(std::make_shared<State>()) {
  state_->action = std::move(action);
  state_->timer.expires_after(delay);
  state_->timer.async_wait([state = state_](const std::error_code& ec) {
    // The flag is needed besides the error code: if cancel() comes after the timer expired but
    // before this handler runs, `ec` reports success.
    if (ec || !state->pending) return;
    state->pending = false;
    // Moved out so that the action and its captures are released when this handler ends, even if a
    // handle remains.
    auto action = std::move(state->action);
    try {
      action();
    } catch (...) {
      reportUnhandled(std::current_exception());
    }
  });
}

void DelayedAction::cancel() {
  if (!state_->pending) return;
  state_->pending = false;
  state_->action = nullptr;
  state_->timer.cancel();
}

bool DelayedAction::isPending() const { return state_->pending; }

}  // namespace vz
