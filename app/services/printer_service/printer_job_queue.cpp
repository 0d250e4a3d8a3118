#include "app/services/printer_service/printer_job_queue.hpp"

#include <algorithm>
#include <utility>

namespace vz::app {

PrinterJobQueue::Turn::Turn(std::shared_ptr<PrinterJobQueue> queue) : queue_(std::move(queue)) {}

PrinterJobQueue::Turn& PrinterJobQueue::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    end();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

PrinterJobQueue::Turn::~Turn() { end(); }

void PrinterJobQueue::Turn::end() {
  if (auto queue = std::move(queue_)) queue->_handOn();
}

void PrinterJobQueue::_handOn() {
  if (waiting_.empty()) {
    taken_ = false;
    return;
  }
  // The turn passes straight to the next job, so no later job can slip in between.
  Waiter next = std::move(waiting_.front());
  waiting_.pop_front();
  next.called.complete();
}

asio::awaitable<PrinterJobQueue::Turn> PrinterJobQueue::waitForTurn() {
  auto self = shared_from_this();
  if (!taken_) {
    taken_ = true;
    co_return Turn(self);
  }
  const std::uint64_t number = ++asked_;
  Completion<void> called;
  waiting_.push_back({number, called});
  try {
    co_await called.wait();
  } catch (...) {
    // A job that gave up waiting (its time ran out) leaves the line; one that was called just
    // then passes its turn on.
    if (called.isCompleted()) {
      _handOn();
    } else {
      waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                    [number](const Waiter& w) { return w.number == number; }),
                     waiting_.end());
    }
    throw;
  }
  co_return Turn(self);
}

}  // namespace vz::app
