// A stand-in for the Viva Wallet POS app on "viva_wallet_pos/methods", for the headless runner and
// tests only: never linked into the vavederezo host, so no shop can take a simulated payment.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vz::tools {

enum class PaymentAppMode { approve, decline, cancel, empty, malformed };

// "approve", "decline", "cancel", "empty", "malformed"; none for anything else.
std::optional<PaymentAppMode> parsePaymentAppMode(const std::string& text);

// Registers the simulated app on the channel; every request is answered after `delay`.
void installPaymentAppSimulator(PaymentAppMode mode, std::chrono::milliseconds delay);

}  // namespace vz::tools
