/*
 * Checks the numbering and the reset rules of ZvtClientState on its own, with no loop run: each
 * test creates its own state, sets its fields directly and reads the counters through calls that
 * also advance them.
 */
#include "zvt/zvt_client_state.hpp"

#include "engine/async/loop.hpp"
#include "engine/async/timers.hpp"
#include "tests/engine/loop_helpers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace vz::zvt {
namespace {

using namespace std::chrono_literals;

TEST(ZvtClientState, FreshStateHandsOutOneFirst) {
  auto state = ZvtClientState::create();
  EXPECT_EQ(state->nextTraceNumberInt(), 1);
  EXPECT_EQ(state->nextTraceNumberInt(), 2);
  // Still 1 after two trace numbers were drawn: the two counters advance independently.
  EXPECT_EQ(state->nextReceiptNumber(), 1);
  EXPECT_EQ(state->nextReceiptNumber(), 2);
}

TEST(ZvtClientState, CountersWrapAfterTheirLargestValue) {
  auto state = ZvtClientState::create();
  // The field holds the number handed out next, not the last one used, so 999998 itself comes back
  // first; after 999999 the count restarts at 1, skipping 0.
  state->traceCounter = 999998;
  state->receiptCounter = 9998;
  EXPECT_EQ(state->nextTraceNumberInt(), 999998);
  EXPECT_EQ(state->nextTraceNumberInt(), 999999);
  EXPECT_EQ(state->nextTraceNumberInt(), 1);
  EXPECT_EQ(state->nextReceiptNumber(), 9998);
  EXPECT_EQ(state->nextReceiptNumber(), 9999);
  EXPECT_EQ(state->nextReceiptNumber(), 1);
}

TEST(ZvtClientState, ResetSessionStartsAFreshTerminal) {
  auto state = ZvtClientState::create();
  // Five draws leave both counters at 6, so the 1s expected below can only come from the reset.
  for (int i = 0; i < 5; ++i) {
    state->nextTraceNumberInt();
    state->nextReceiptNumber();
  }
  state->receiptLines = {"*** DEMO RECEIPT ***"};
  state->lastPayment = PaymentResponse{{1250, 978}, 3, CardInfo::templateCard(), {}, "R-1", {}};
  state->lastAmount = AmountInfo{1250, 978};
  state->inProgress = state->approved = state->receiptSent = true;

  state->resetSession();

  EXPECT_EQ(state->nextTraceNumberInt(), 1);
  EXPECT_EQ(state->nextReceiptNumber(), 1);
  EXPECT_TRUE(state->receiptLines.empty());
  EXPECT_FALSE(state->lastPayment.has_value());
  EXPECT_FALSE(state->lastAmount.has_value());
  EXPECT_FALSE(state->inProgress || state->approved || state->receiptSent);
}

TEST(ZvtClientState, ResetTransactionKeepsTheReceipt) {
  auto state = ZvtClientState::create();
  state->receiptLines = {"a"};
  state->inProgress = state->approved = state->receiptSent = true;
  state->resetTransaction();
  // Fails if any one of the three flags is still set.
  EXPECT_FALSE(state->inProgress || state->approved || state->receiptSent);
  EXPECT_EQ(state->receiptLines.size(), 1u);
}

}  // namespace
}  // namespace vz::zvt
