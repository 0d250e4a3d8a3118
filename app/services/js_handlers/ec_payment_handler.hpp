// Bridge handler "ec_payment": the older card payment, a sale with the ISV fee on the Viva Wallet
// POS app. Its reply's "status" is the index of the outcome (0 fail, 1 success, 2 cancelled by
// the user), not an HTTP-like code.
#pragma once

#include "channels/viva_wallet_pos.hpp"
#include "engine/browser.hpp"

#include <memory>
#include <string>

namespace vz::app {

class EcPaymentHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller);

  struct Arguments {
    double amount = 0;
    std::string transactionId;
    double tip = 0;
  };
  // Amount (text), transaction id (text) and, only when exactly three arguments are given, the
  // tip (text); fails on a missing argument, a non-text or a text that is not a number.
  static Arguments _readArguments(const Value& arguments);
  // {"status": index, "message": ..., "transactionId": ... or null}
  static Value _reply(const TransactionResponse& response);

 private:
  // A failure reading the arguments fails the page's call; the sale itself never fails.
  static asio::awaitable<Value> _handle(Value arguments);
};

}  // namespace vz::app
