// The emulated terminal's state, shared by every connection of one server: the register's
// unconsumed bytes, pending delayed answers, the framing of the last APDU, the last amount and
// payment, the stored receipt, the transaction flags and the trace and receipt counters.
#pragma once

#include "engine/async/timers.hpp"
#include "zvt/zvt_link_codec.hpp"
#include "zvt/zvt_models.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vz::zvt {

class ZvtClientState : public std::enable_shared_from_this<ZvtClientState> {
 public:
  static std::shared_ptr<ZvtClientState> create();

  // Returns the counter, then advances it: 1, 2, …, 999999, 1, …
  int nextTraceNumberInt();
  // Returns the counter, then advances it: 1, 2, …, 9999, 1, …
  int nextReceiptNumber();

  // Runs `action` once after `delay` unless cancelScheduledTasks comes first. The timer leaves the
  // list when it fires.
  void schedule(Duration delay, std::function<void()> action);
  std::size_t scheduledTimerCount() const { return scheduledTimers_.size(); }

  void cancelScheduledTasks();
  // Timers, receive buffer, STX flag.
  void resetTransport();
  // In progress, approved, receipt sent.
  void resetTransaction();
  // Everything back to a fresh terminal: counters at 1, no receipt, no last amount or payment.
  void resetSession();

  ZvtLinkDecoder receiver;  // the register's bytes not yet taken as a unit
  bool stxFramed = false;  // the last APDU came STX-framed; our answers follow suit
  std::optional<AmountInfo> lastAmount;
  std::vector<std::string> receiptLines;
  std::optional<PaymentResponse> lastPayment;
  int traceCounter = 1;
  int receiptCounter = 1;
  bool inProgress = false;
  bool approved = false;
  bool receiptSent = false;

 private:
  ZvtClientState() = default;

  struct ScheduledTimer {
    std::uint64_t id;
    DelayedAction action;
  };
  std::vector<ScheduledTimer> scheduledTimers_;
  std::uint64_t nextTimerId_ = 1;
};

}  // namespace vz::zvt
