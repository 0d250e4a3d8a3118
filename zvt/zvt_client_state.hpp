// The emulated terminal's session, shared by every connection of one server: the last amount and
// payment, the stored receipt, the transaction flags and the trace and receipt counters. What
// belongs to one register's dialogue on the wire (its unconsumed bytes, its framing, our pending
// delayed answers) lives in its connection, so that no other connection can disturb it.
#pragma once

#include "zvt/zvt_models.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vz::zvt {

class ZvtClientState {
 public:
  static std::shared_ptr<ZvtClientState> create();

  // Returns the counter, then advances it: 1, 2, …, 999999, 1, …
  int nextTraceNumberInt();
  // Returns the counter, then advances it: 1, 2, …, 9999, 1, …
  int nextReceiptNumber();

  // In progress, approved, receipt sent.
  void resetTransaction();
  // Everything back to a fresh terminal: counters at 1, no receipt, no last amount or payment.
  void resetSession();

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
};

}  // namespace vz::zvt
