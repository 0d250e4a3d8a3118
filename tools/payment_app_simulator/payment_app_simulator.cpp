#include "tools/payment_app_simulator/payment_app_simulator.hpp"

#include <stdexcept>

namespace vz::tools {

std::optional<PaymentAppMode> parsePaymentAppMode(const std::string& text) {
  if (text == "approve") return PaymentAppMode::approve;
  if (text == "decline") return PaymentAppMode::decline;
  if (text == "cancel") return PaymentAppMode::cancel;
  if (text == "empty") return PaymentAppMode::empty;
  if (text == "malformed") return PaymentAppMode::malformed;
  return std::nullopt;
}

void installPaymentAppSimulator(PaymentAppMode, std::chrono::milliseconds) {
  throw std::logic_error("the payment-app simulator is not built yet");
}

}  // namespace vz::tools
