/*
 * Holds the terminal's counters, flags and pending timers, with resets that widen from transport
 * to transaction to whole session. Timers refer back to the state only weakly, so a pending one
 * does not keep it alive.
 */
#include "zvt/zvt_client_state.hpp"

#include <algorithm>

namespace vz::zvt {

std::shared_ptr<ZvtClientState> ZvtClientState::create() {
  // schedule relies on weak_from_this, which needs a shared_ptr owner. make_shared cannot reach
  // the private constructor, hence the plain new.
  return std::shared_ptr<ZvtClientState>(new ZvtClientState());
}

int ZvtClientState::nextTraceNumberInt() {
  const int current = traceCounter;
  // The remainder makes the wrap: 5 becomes 6, while 999999 % 999999 + 1 is 1, so 0 is not handed
  // out.
  traceCounter = current % 999999 + 1;
  return current;
}

int ZvtClientState::nextReceiptNumber() {
  const int current = receiptCounter;
  receiptCounter = current % 9999 + 1;
  return current;
}

void ZvtClientState::schedule(Duration delay, std::function<void()> action) {
  const std::uint64_t id = nextTimerId_++;
  std::weak_ptr<ZvtClientState> weak = weak_from_this();
  DelayedAction timer(delay, [weak, id, action = std::move(action)] {
    if (auto state = weak.lock()) {
      // The entry goes before the action runs, so an action that schedules or cancels does not
      // meet its own timer in the list.
      std::erase_if(state->scheduledTimers_, [id](const ScheduledTimer& t) { return t.id == id; });
    }
    action();
  });
  scheduledTimers_.push_back({id, std::move(timer)});
}

void ZvtClientState::cancelScheduledTasks() {
  // Taken out first: a cancelled action must not find itself in a list being walked.
  auto timers = std::move(scheduledTimers_);
  scheduledTimers_.clear();
  for (auto& timer : timers) timer.action.cancel();
}

void ZvtClientState::resetTransport() {
  cancelScheduledTasks();
  receiver.clear();
  stxFramed = false;
}

// Leaves the receipt lines and the last payment alone, so a repetition or a reversal can still use
// them after an abort.
void ZvtClientState::resetTransaction() {
  inProgress = false;
  approved = false;
  receiptSent = false;
}

void ZvtClientState::resetSession() {
  resetTransport();
  resetTransaction();
  lastAmount.reset();
  receiptLines.clear();
  lastPayment.reset();
  // nextTimerId_ is not reset along with the counters, so a timer from the old session cannot
  // share an id with a new one.
  traceCounter = 1;
  receiptCounter = 1;
}

}  // namespace vz::zvt
