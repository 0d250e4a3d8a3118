// Bridge handler "card_payment_abort": asks the Viva Wallet POS app to abort its running
// transaction, whichever gateway the page paid with.
#pragma once

#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class CardPaymentAbortHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller);

 private:
  // A failure of the abort (no app on this platform) fails the page's call.
  static asio::awaitable<Value> _handle();
};

}  // namespace vz::app
