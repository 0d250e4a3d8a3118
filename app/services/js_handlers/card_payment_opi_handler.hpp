// Bridge handler "card_payment_opi": kept under its name for pages that still call it, without a
// payment behind it; OPI payments run through "card_payment" with the gateway "opi".
#pragma once

#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class CardPaymentOpiHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller);

 private:
  // Always {"status": 500, "message": ...}; nothing is logged and no terminal is contacted.
  static asio::awaitable<Value> _handle(Value arguments);
};

}  // namespace vz::app
