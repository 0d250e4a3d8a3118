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

// Registers the simulated app on the channel (replacing whatever answered it). "getCallbackScheme"
// answers "vivapaysim://result" at once; "saleRequest", "cancelRequest" and "abortRequest" are
// answered after `delay` (a timer on the loop) as the mode says:
//   approve    callback with status=success, the request's amount in currency 978, a VISA card
//              4111 11** **** 1111, reference number, RRN, authorisation code, tid, aid,
//              transactionId and transactionDate (zone offset "+01:00" written unescaped);
//   decline    status=fail with a message;
//   cancel     an answer containing "(-4) USER_CANCEL";
//   empty      empty text;
//   malformed  text that is not a well-formed URI.
// Other methods fail with MissingImplementation.
void installPaymentAppSimulator(PaymentAppMode mode, std::chrono::milliseconds delay);

}  // namespace vz::tools
