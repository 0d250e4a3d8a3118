// Card sales with the ISV fee on the Viva Wallet POS app for the page's payment handlers, and the
// abort of a running transaction.
#pragma once

#include "channels/viva_wallet_pos.hpp"

#include <asio/awaitable.hpp>

#include <string>

namespace vz::app {

class VivaService {
 public:
  // An ISV sale of `amount` with the fee amount ÷ 100 × 0.4 (0.4 %), all in major units, with the
  // installation's ISV credentials ("vivaIsvClientId", "vivaIsvClientSecret"). Never fails: a
  // failure becomes a fail response with the failure's text and the requested amount. Without
  // configured credentials nothing is sent to the app.
  static asio::awaitable<TransactionResponse> startTransaction(std::string transactionId,
                                                               double amount, double tipAmount);

  struct IsvCredentials {
    std::string clientId;
    std::string clientSecret;
  };
  // The pair of installation settings `idKey` and `secretKey`; when either is missing or empty it
  // fails with "Viva Wallet <label> credentials are not configured (<idKey> and <secretKey> in
  // data/settings.json)", so the app is never asked with empty credentials.
  static IsvCredentials configuredCredentials(const std::string& label, const std::string& idKey,
                                              const std::string& secretKey);

  // The ISV fee of a sale: amount ÷ 100 × 0.4 (0.4 %), in major units.
  static double isvAmount(double amount);

  // Asks the app to abort; the answer is not examined, a channel failure propagates.
  static asio::awaitable<void> abortTransaction();
};

}  // namespace vz::app
