// Bridge handler "card_payment": one card payment through the gateway the page names, the S-POS
// app ("s_pos") or an OPI terminal over TCP ("opi"), answered with the outcome and the receipts.
#pragma once

#include "app/services/opi_session.hpp"
#include "engine/browser.hpp"

#include <memory>
#include <optional>

namespace vz::app {

class CardPaymentHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller);

  static asio::awaitable<Value> _handle(Value arguments);
  static asio::awaitable<Value> _payWithSPos(double amount, double tip, std::string transactionId);
  // "config"."network" of the request names the terminal; the tip does not go to the terminal.
  static asio::awaitable<Value> _payWithOpi(Value request, double amount);

  // OPI limits instead of those of the installation settings (tests use short ones); none goes
  // back to the settings.
  static void setOpiLimitsForTests(std::optional<OpiLimits> limits);
};

}  // namespace vz::app
