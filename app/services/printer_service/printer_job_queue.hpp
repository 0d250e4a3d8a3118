// The line of jobs in front of one printer: a job takes its turn, holds it while it talks to the
// printer, and hands it to the next job when done, so jobs to one printer go out one after the
// other and their bytes never interleave.
#pragma once

#include "engine/async/completion.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <memory>

namespace vz::app {

class PrinterJobQueue : public std::enable_shared_from_this<PrinterJobQueue> {
 public:
  // A job's turn at the printer; ending it (destroying the last copy) lets the next job in.
  class Turn {
   public:
    Turn() = default;
    explicit Turn(std::shared_ptr<PrinterJobQueue> queue);
    Turn(Turn&& other) noexcept = default;
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();
    void end();

   private:
    std::shared_ptr<PrinterJobQueue> queue_;
  };

  // Waits until every job that asked earlier has ended its turn.
  asio::awaitable<Turn> waitForTurn();
  std::size_t waitingCount() const { return waiting_.size(); }

 private:
  struct Waiter {
    std::uint64_t number;
    Completion<void> called;
  };
  void _handOn();

  bool taken_ = false;
  std::uint64_t asked_ = 0;
  std::deque<Waiter> waiting_;
};

}  // namespace vz::app
