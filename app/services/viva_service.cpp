#include "app/services/viva_service.hpp"

#include "engine/async/spawn.hpp"
#include "engine/settings.hpp"

#include <exception>
#include <stdexcept>

namespace vz::app {
namespace {

// The ISV fee is 0.4 % of the amount.
constexpr double kIsvFeeRate = 0.4;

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
    const auto& settings = InstallationSettings::current();
    std::string clientId = settings.text("vivaIsvClientId");
    std::string clientSecret = settings.text("vivaIsvClientSecret");
    // The app would refuse empty credentials only after the customer presented the card.
    if (clientId.empty() || clientSecret.empty()) {
      throw std::runtime_error(
          "Viva Wallet ISV credentials are not configured (vivaIsvClientId and "
          "vivaIsvClientSecret in data/settings.json)");
    }
    co_return co_await VivaWalletPos::instance().isvSale(std::move(transactionId),
                                                         std::move(clientId),
                                                         std::move(clientSecret), amount,
                                                         isvAmount(amount), tipAmount);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failedTransaction(errorText(failure), amount);
}

double VivaService::isvAmount(double amount) { return amount / 100 * kIsvFeeRate; }

asio::awaitable<void> VivaService::abortTransaction() {
  co_await VivaWalletPos::instance().abort();
}

}  // namespace vz::app
