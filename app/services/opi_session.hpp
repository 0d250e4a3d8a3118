// One card payment on an OPI terminal, from its connection to its close: Login, CardPayment and
// Logoff, each with its own limit, and the decision of what the payment's outcome was. The
// terminal's answer to the CardPayment decides it; the Logoff never does.
#pragma once

#include "app/services/opi_client.hpp"
#include "engine/settings.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace vz::app {

// How long each step of a payment may take.
struct OpiLimits {
  // Login and Logoff are answered by the terminal alone.
  static constexpr std::chrono::seconds kStep{20};
  // The customer inserts the card and types the PIN: this waits for a person.
  static constexpr std::chrono::seconds kCardPayment{180};
  // After the AbortRequest, the terminal's final word on the payment.
  static constexpr std::chrono::seconds kAfterAbort{20};

  Duration login = kStep;
  Duration cardPayment = kCardPayment;
  Duration afterAbort = kAfterAbort;
  Duration logoff = kStep;

  // The card payment's limit from "opiCardPaymentTimeoutSeconds"; the others as above.
  static OpiLimits fromSettings(const InstallationSettings& settings);
};

// The terminal's answer to the CardPayment, and the receipts it sent for our printer.
struct OpiPaymentResult {
  OpiResponse payment;
  std::vector<std::string> receipts;
};

// A payment that got no answer; the text tells the cashier whether money may have moved.
class OpiPaymentFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class OpiSession {
 public:
  // `collectReceipts`: the text lines of the terminal's printer outputs are kept for the reply.
  OpiSession(std::string ip, int port, OpiLimits limits, OpiClient::LogSink log, bool collectReceipts);

  // Connects, logs in, pays, logs off and closes. Fails when the connection cannot be opened, the
  // Login is not answered, or the payment has no answer (OpiPaymentFailure).
  asio::awaitable<OpiPaymentResult> pay(double total);

 private:
  asio::awaitable<OpiResponse> _cardPayment(OpiClient& client, double total);
  asio::awaitable<void> _logoff(OpiClient& client);
  void log(const std::string& line) const;

  std::string ip_;
  int port_;
  OpiLimits limits_;
  OpiClient::LogSink log_;
  bool collectReceipts_;
};

}  // namespace vz::app
