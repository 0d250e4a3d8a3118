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

  // The ISV fee of a sale: amount ÷ 100 × 0.4 (0.4 %), in major units.
  static double isvAmount(double amount);

  // Asks the app to abort; the answer is not examined, a channel failure propagates.
  static asio::awaitable<void> abortTransaction();
};

}  // namespace vz::app
