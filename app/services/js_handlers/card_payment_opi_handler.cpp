#include "app/services/js_handlers/card_payment_opi_handler.hpp"

#include "app/services/js_handlers/handler_arguments.hpp"

#include <stdexcept>

namespace vz::app {

void CardPaymentOpiHandler::registerOn(const std::shared_ptr<BrowserController>& controller) {
  controller->addJavaScriptHandler("card_payment_opi", [](Value arguments) { return _handle(std::move(arguments)); });
}

asio::awaitable<Value> CardPaymentOpiHandler::_handle(Value arguments) {
  try {
    jsonArgumentAt(arguments, 0);
    throw std::runtime_error(
        "UnsupportedError: \"card_payment_opi\" takes no payments; use \"card_payment\" with the gateway \"opi\"");
  } catch (const std::exception& e) {
    co_return Value{{"status", 500}, {"message", e.what()}};
  }
}

}  // namespace vz::app
