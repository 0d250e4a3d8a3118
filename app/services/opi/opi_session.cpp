#include "app/services/opi/opi_session.hpp"

#include "app/services/opi/opi_device_channel.hpp"

#include <memory>
#include <system_error>

namespace vz::app {
namespace {

// What the cashier must do when nobody knows whether the customer paid.
constexpr const char* kOpiOutcomeUnknown =
    "Ergebnis der Zahlung unbekannt: bitte am Terminal prüfen, bevor die Zahlung erneut angenommen wird.";
constexpr const char* kOpiNoPayment = "Es wurde keine Zahlung gestartet.";

asio::awaitable<std::optional<std::string>> opiDefaultDeviceAnswer() { co_return std::nullopt; }

}  // namespace

OpiLimits OpiLimits::fromSettings(const InstallationSettings& settings) {
  OpiLimits limits;
  limits.cardPayment = settings.opiCardPaymentTimeout();
  return limits;
}

OpiSessionOptions OpiSessionOptions::fromSettings(const InstallationSettings& settings) {
  OpiSessionOptions options;
  options.limits = OpiLimits::fromSettings(settings);
  options.collectReceipts = settings.opiReceiptsToPage();
  options.style = settings.opiDocumentStyle() == "ixretail" ? opi::DocumentStyle::ixretail : opi::DocumentStyle::spec;
  options.deviceChannelPort = settings.opiDeviceChannelPort();
  return options;
}

OpiSession::OpiSession(std::string ip, int port, OpiSessionOptions options, OpiClient::LogSink log)
    : ip_(std::move(ip)), port_(port), options_(std::move(options)), log_(std::move(log)) {}

void OpiSession::log(const std::string& line) const {
  if (log_) log_(line);
}

asio::awaitable<OpiPaymentResult> OpiSession::pay(double total) {
  auto receipts = std::make_shared<std::vector<std::string>>();
  OpiClient::DeviceRequestHandler onDeviceRequest = nullptr;
  if (options_.collectReceipts) {
    // Every device request still gets the default success answer; its receipts are kept.
    onDeviceRequest = [receipts](OpiDeviceRequest request) {
      for (auto& text : request.printerTexts) receipts->push_back(std::move(text));
      return opiDefaultDeviceAnswer();
    };
  }
  OpiClient client(ip_, port_, log_, onDeviceRequest, options_.style);

  std::optional<OpiResponse> payment;
  std::exception_ptr failure;
  // Listens from the connection until the payment ends, whichever way it ends.
  std::unique_ptr<OpiDeviceChannel> deviceChannel;
  try {
    co_await client.connect();
    if (options_.deviceChannelPort) {
      const auto addresses = client.addresses();
      try {
        if (addresses) {
          deviceChannel = std::make_unique<OpiDeviceChannel>(addresses->local, *options_.deviceChannelPort,
                                                             addresses->terminal,
                                                             OpiDeviceAnswerer{log_, onDeviceRequest}, log_);
        }
      } catch (const std::system_error& e) {
        // The payment goes on: device requests on the main connection are still answered.
        log("Gerätekanal: Port " + std::to_string(*options_.deviceChannelPort) + " nicht verfügbar: " +
            e.code().message());
      }
    }
    OpiResponse login;
    try {
      login = co_await client.login(options_.limits.login);
    } catch (const OpiConnectionLost& e) {
      throw OpiPaymentFailure(std::string(e.what()) + " " + kOpiNoPayment);
    }
    // A Login answered with "Failure" does not stop the payment: the terminal decides on that.
    log("Login: " + login.overallResult.value_or("null"));
    payment = co_await _cardPayment(client, total);
    log("Payment: " + payment->overallResult.value_or("null"));
  } catch (...) {
    failure = std::current_exception();
  }
  if (payment) co_await _logoff(client);
  co_await client.close();
  deviceChannel.reset();
  if (failure) std::rethrow_exception(failure);
  co_return OpiPaymentResult{std::move(*payment), std::move(*receipts)};
}

asio::awaitable<OpiResponse> OpiSession::_cardPayment(OpiClient& client, double total) {
  OpiPendingRequest request;
  try {
    // The limit also covers the send: a terminal that stops reading must not hold the payment.
    request = co_await withTimeout(client.sendCardPayment(total), options_.limits.cardPayment, "CardPayment");
  } catch (const OpiConnectionLost& e) {
    // Nothing was sent on a connection that had already ended.
    throw OpiPaymentFailure(std::string(e.what()) + " " + kOpiNoPayment);
  } catch (const TimeoutError&) {
    throw OpiPaymentFailure("Zahlung konnte nicht gesendet werden. " + std::string(kOpiOutcomeUnknown));
  } catch (const std::system_error& e) {
    throw OpiPaymentFailure("Socket-Fehler beim Senden der Zahlung: " + e.code().message() + ". " +
                            kOpiOutcomeUnknown);
  }
  const std::string rid = request.requestId;
  try {
    if (auto answer = co_await OpiClient::awaitResponse(request, options_.limits.cardPayment)) co_return std::move(*answer);
    // The customer took too long, or the terminal went quiet: ask it to end the payment, and
    // report what it then says the payment came to (it may have approved meanwhile).
    co_await withTimeout(client.sendAbortRequest(rid), options_.limits.afterAbort, "AbortRequest");
    log("Keine Antwort auf die Zahlung RID=" + rid + " nach " + waitText(options_.limits.cardPayment) +
        ": AbortRequest gesendet.");
    if (auto answer = co_await OpiClient::awaitResponse(request, options_.limits.afterAbort)) co_return std::move(*answer);
  } catch (const OpiConnectionLost& e) {
    client.forget(request);
    throw OpiPaymentFailure(std::string(e.what()) + " " + kOpiOutcomeUnknown);
  } catch (const TimeoutError&) {
    // The terminal did not even take the AbortRequest in time: nobody knows what it decided.
  } catch (const std::system_error& e) {
    client.forget(request);
    throw OpiPaymentFailure("Socket-Fehler während der Zahlung RID=" + rid + ": " + e.code().message() + ". " +
                            kOpiOutcomeUnknown);
  }
  client.forget(request);
  throw OpiPaymentFailure("Keine Antwort des Terminals auf die Zahlung RID=" + rid + ", auch nicht auf den Abbruch. " +
                          kOpiOutcomeUnknown);
}

asio::awaitable<void> OpiSession::_logoff(OpiClient& client) {
  // The payment's outcome stands whatever happens here: the Logoff only ends the terminal's session.
  try {
    const OpiResponse logoff = co_await client.logoff(options_.limits.logoff);
    log("Logoff: " + logoff.overallResult.value_or("null"));
  } catch (const std::exception& e) {
    log("Logoff fehlgeschlagen: " + std::string(e.what()));
  }
}

}  // namespace vz::app
