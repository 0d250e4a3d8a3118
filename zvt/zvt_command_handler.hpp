// What the emulated terminal does with each command of the register: acknowledge, report
// progress, run payments, refunds and reversals through the payment app, report the outcome as
// status information and completion, and keep the receipt for a repetition. The session data it
// works on is the server's; its delayed answers are its connection's.
#pragma once

#include "engine/async/timers.hpp"
#include "zvt/viva_payment_service.hpp"
#include "zvt/zvt_client_state.hpp"
#include "zvt/zvt_event_bus.hpp"
#include "zvt/zvt_protocol.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vz::zvt {

class ZvtConnection;

class ZvtCommandHandler {
 public:
  // Delays measured from the command's arrival; they are when the answer is queued.
  static constexpr std::chrono::milliseconds kRegistrationCompletionDelay{200};
  static constexpr std::chrono::milliseconds kPaymentStartDelay{100};
  static constexpr std::chrono::milliseconds kIntermediateStatusDelay{100};
  static constexpr std::chrono::milliseconds kReceiptDelay{200};
  static constexpr std::chrono::milliseconds kRepeatReceiptDelay{500};
  static constexpr std::chrono::milliseconds kSimpleCompletionDelay{400};
  static constexpr std::chrono::milliseconds kSimpleStatusDelay{150};
  static constexpr std::chrono::milliseconds kSendTotalsStatusDelay{800};
  static constexpr std::chrono::milliseconds kEndOfDayCompletionDelay{3000};
  // The test payment 06 A0: 1.23 EUR.
  static constexpr AmountInfo kTestPaymentAmount{123, 978};

  using LogCallback = std::function<void(const std::string&)>;
  using AmountCallback = std::function<void(double majorUnits)>;
  using ReversalCallback = std::function<void(double majorUnits, int receiptNumber)>;
  using Scheduler = std::function<void(Duration, std::function<void()>)>;

  ZvtCommandHandler(LogCallback log, AmountCallback onPayment, AmountCallback onRefund,
                    ReversalCallback onReversal, Scheduler scheduler, ZvtConnection& responder,
                    std::shared_ptr<ZvtClientState> clientState, ZvtEventBus& eventBus,
                    VivaPaymentService& paymentService);

  // `amount` is the APDU's amount, or else the last amount.
  void handle(std::uint8_t classByte, std::uint8_t instructionByte, ByteSpan apdu,
              std::optional<AmountInfo> amount);

  void _startPaymentLikeFlow(std::optional<AmountInfo> amount, const std::string& operation,
                             std::optional<std::string> originalReferenceNumber = std::nullopt);
  asio::awaitable<void> _runPaymentFlow(AmountInfo amount, std::string operation,
                                        std::optional<std::string> originalReferenceNumber,
                                        int receiptNumber, int traceNumber);
  void _startSimpleFlow(Duration completionDelay = kSimpleCompletionDelay,
                        Duration statusDelay = kSimpleStatusDelay);
  void _handleStatusEnquiry();
  void _rememberReceipt(const std::string& operation, const AmountInfo& amount,
                        const PaymentResponse& answer);
  std::optional<std::string> _referenceForReversal(std::optional<int> receiptNumber);
  static std::string _amountDescription(const std::optional<AmountInfo>& amount);

  // Payments, refunds and reversals of this handler still waiting for the app.
  int paymentFlowsRunning() const { return paymentFlowsRunning_; }

 private:
  void _repeatReceipt();
  void _reversal(ByteSpan apdu, std::optional<AmountInfo> amount);

  LogCallback log_;
  AmountCallback onPayment_;
  AmountCallback onRefund_;
  ReversalCallback onReversal_;
  Scheduler schedule_;
  ZvtConnection& responder_;
  std::shared_ptr<ZvtClientState> state_;
  ZvtEventBus& eventBus_;
  VivaPaymentService& paymentService_;
  int paymentFlowsRunning_ = 0;
};

}  // namespace vz::zvt
