// Bridge handler "card_payment": one card payment through the gateway the page names, the S-POS
// app ("s_pos") or an OPI terminal over TCP ("opi"), answered with the outcome and the receipts.
#pragma once

#include "app/services/opi/opi_session.hpp"
#include "engine/browser.hpp"

#include <functional>
#include <memory>

namespace vz::app {

class CardPaymentHandler {
 public:
  // What each OPI payment runs with, read when the payment starts; by default from the
  // installation settings.
  using OpiOptionsSource = std::function<OpiSessionOptions()>;
  static OpiSessionOptions optionsFromSettings();

  static void registerOn(const std::shared_ptr<BrowserController>& controller,
                         OpiOptionsSource opiOptions = optionsFromSettings);

  static asio::awaitable<Value> _handle(Value arguments, OpiOptionsSource opiOptions);
  static asio::awaitable<Value> _payWithSPos(double amount, double tip, std::string transactionId);
  // "config"."network" of the request names the terminal; the tip does not go to the terminal.
  static asio::awaitable<Value> _payWithOpi(Value request, double amount, OpiSessionOptions options);
};

}  // namespace vz::app
