/*
 * Turns down each call with status 500. The text comes from retiredHandlerFailure: the decoding
 * failure of the first argument, or else the hint to use "card_payment".
 */
#include "app/services/js_handlers/card_payment_opi_handler.hpp"

#include "app/services/js_handlers/handler_arguments.hpp"

namespace vz::app {

void CardPaymentOpiHandler::registerOn(const std::shared_ptr<BrowserController>& controller) {
  controller->addJavaScriptHandler("card_payment_opi", [](Value arguments) { return _handle(std::move(arguments)); });
}

asio::awaitable<Value> CardPaymentOpiHandler::_handle(Value arguments) {
  // The arguments only decide which text is sent; well-formed JSON is refused too.
  const std::string failure = retiredHandlerFailure(
      arguments, "UnsupportedError: \"card_payment_opi\" takes no payments; use \"card_payment\" with the gateway \"opi\"");
  co_return Value{{"status", 500}, {"message", failure}};
}

}  // namespace vz::app
