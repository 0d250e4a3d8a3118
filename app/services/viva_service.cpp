/*
 * Runs a card sale through the POS app and folds exceptions into an ordinary response. A sale
 * first reads its credentials from the installation settings, then derives the fee and awaits the
 * app, so a configuration error stops it before the app is involved. An abort has no such
 * conversion, and its exceptions reach the awaiting caller.
 */
#include "app/services/viva_service.hpp"

#include "engine/async/spawn.hpp"
#include "engine/settings.hpp"

#include <exception>
#include <stdexcept>

namespace vz::app {
namespace {

// The ISV fee is 0.4 % of the amount.
constexpr double kIsvFeeRate = 0.4;

// The requested amount is echoed back, so the caller can match a failure to the sale it asked for.
TransactionResponse failedTransaction(std::string message, double amount) {
  TransactionResponse response;
  response.status = TransactionStatus::fail;
  response.message = std::move(message);
  response.amount = amount;
  return response;
}

}  // namespace

asio::awaitable<TransactionResponse> VivaService::startTransaction(std::string transactionId,
                                                                   double amount,
                                                                   double tipAmount) {
  std::exception_ptr failure;
  try {
    IsvCredentials credentials = configuredCredentials("ISV", "vivaIsvClientId", "vivaIsvClientSecret");
    // The await has to stay inside the try: returning the awaitable unawaited would let a failure
    // during the sale bypass the handler below.
    co_return co_await VivaWalletPos::instance().isvSale(std::move(transactionId),
                                                         std::move(credentials.clientId),
                                                         std::move(credentials.clientSecret), amount,
                                                         isvAmount(amount), tipAmount);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failedTransaction(errorText(failure), amount);
}

VivaService::IsvCredentials VivaService::configuredCredentials(const std::string& label, const std::string& idKey,
                                                               const std::string& secretKey) {
  const auto& settings = InstallationSettings::current();
  IsvCredentials credentials{settings.text(idKey), settings.text(secretKey)};
  // The app would refuse empty credentials only after the customer presented the card.
  if (credentials.clientId.empty() || credentials.clientSecret.empty()) {
    throw std::runtime_error("Viva Wallet " + label + " credentials are not configured (" + idKey + " and " +
                             secretKey + " in data/settings.json)");
  }
  return credentials;
}

// The rate is a percentage, hence the division by 100: an amount of 50.00 gives 0.5 × 0.4 = 0.20.
// The result is not rounded.
double VivaService::isvAmount(double amount) { return amount / 100 * kIsvFeeRate; }

asio::awaitable<void> VivaService::abortTransaction() {
  co_await VivaWalletPos::instance().abort();
}

}  // namespace vz::app
