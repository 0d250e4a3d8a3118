// One card payment on an OPI terminal, from its connection to its close: Login, CardPayment and
// Logoff, each with its own limit, and the decision of what the payment's outcome was. The
// terminal's answer to the CardPayment decides it; the Logoff never does. While the payment runs,
// the device channel listens when the installation has one.
#pragma once

#include "app/services/opi/opi_client.hpp"
#include "engine/settings.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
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

// What an installation chooses about its payments.
struct OpiSessionOptions {
  OpiLimits limits;
  // The text lines of the terminal's printer outputs are kept for the reply ("opiReceiptsToPage").
  bool collectReceipts = false;
  // How our requests are written ("opiDocumentStyle").
  opi::DocumentStyle style = opi::DocumentStyle::spec;
  // The port on which the terminal delivers device requests on a connection of its own
  // ("opiDeviceChannelPort"); none: only on the main connection.
  std::optional<std::uint16_t> deviceChannelPort;

  static OpiSessionOptions fromSettings(const InstallationSettings& settings);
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
  OpiSession(std::string ip, int port, OpiSessionOptions options, OpiClient::LogSink log);

  // Connects, logs in, pays, logs off and closes. Fails when the connection cannot be opened, the
  // Login is not answered, or the payment has no answer (OpiPaymentFailure).
  asio::awaitable<OpiPaymentResult> pay(double total);

 private:
  asio::awaitable<OpiResponse> _cardPayment(OpiClient& client, double total);
  asio::awaitable<void> _logoff(OpiClient& client);
  void log(const std::string& line) const;

  std::string ip_;
  int port_;
  OpiSessionOptions options_;
  OpiClient::LogSink log_;
};

}  // namespace vz::app
