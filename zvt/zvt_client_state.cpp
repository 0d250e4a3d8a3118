/*
 * Hands out the trace and receipt numbers and clears the session at two depths, resetSession
 * including resetTransaction.
 */
#include "zvt/zvt_client_state.hpp"

namespace vz::zvt {

std::shared_ptr<ZvtClientState> ZvtClientState::create() {
  // make_shared could not reach the private constructor.
  return std::shared_ptr<ZvtClientState>(new ZvtClientState());
}

int ZvtClientState::nextTraceNumberInt() {
  const int current = traceCounter;
  // 999999 % 999999 + 1 is 1, so 0 is never handed out.
  traceCounter = current % 999999 + 1;
  return current;
}

int ZvtClientState::nextReceiptNumber() {
  const int current = receiptCounter;
  receiptCounter = current % 9999 + 1;
  return current;
}

void ZvtClientState::resetTransaction() {
  inProgress = false;
  approved = false;
  receiptSent = false;
}

void ZvtClientState::resetSession() {
  resetTransaction();
  lastAmount.reset();
  receiptLines.clear();
  lastPayment.reset();
  traceCounter = 1;
  receiptCounter = 1;
}

}  // namespace vz::zvt
