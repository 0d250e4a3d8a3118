// Carries out the register's payments, refunds and reversals through the Viva Wallet POS app and
// turns the app's answer into a PaymentResponse, or into the ZVT result code the register sees.
#pragma once

#include "zvt/zvt_models.hpp"

#include <asio/awaitable.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace vz {
class VivaWalletPos;
struct TransactionResponse;
}  // namespace vz

namespace vz::zvt {

// The result code of a failure with no code of its own: "system error".
inline constexpr int kResultSystemError = 0x8F;

// A forwarded operation that did not succeed; `code` is what the register is told (0x8E the user
// cancelled in the app, 0x8F anything else). Text: "VivaPaymentFailure(142): User canceled".
class VivaPaymentFailure : public std::runtime_error {
 public:
  VivaPaymentFailure(std::string message, int code);
  const std::string& message() const { return message_; }
  int code() const { return code_; }

 private:
  std::string message_;
  int code_;
};

// Holder of the shared VivaWalletPos instance; the service reaches the app only through it.
struct VivaWalletGateway {
  VivaWalletPos& pos;
};

class VivaPaymentService {
 public:
  explicit VivaPaymentService(VivaWalletGateway gateway) : gateway_(gateway) {}

  // "Payment" is a sale; "Refund" and "Reversal" (any case, blanks trimmed) cancel
  // `originalReferenceNumber`. Throws VivaPaymentFailure.
  asio::awaitable<PaymentResponse> startPayment(AmountInfo amount, std::string operation,
                                                std::optional<std::string> originalReferenceNumber,
                                                int receiptNumber, int traceNumber);

  static bool _isCancelOperation(const std::string& normalisedOperation);
  static PaymentResponse _mapResponse(const TransactionResponse& answer, AmountInfo requested,
                                      int receiptNumber);
  static CardInfo _cardFromResponse(const TransactionResponse& answer);
  static int _cardTypeId(const std::string& cardName);
  static std::string _last4Digits(const std::string& text);

 private:
  VivaWalletGateway gateway_;
};

}  // namespace vz::zvt
