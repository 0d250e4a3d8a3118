/*
 * Refuses each call with status 500, after choosing the failure text from the first argument and
 * logging it.
 */
#include "app/services/js_handlers/ec_payment_zvt_handler.hpp"

#include "app/services/js_handlers/handler_arguments.hpp"
#include "engine/debug_log.hpp"

namespace vz::app {

void EcPaymentZvtHandler::registerOn(const std::shared_ptr<BrowserController>& controller) {
  controller->addJavaScriptHandler("ec_payment_zvt", [](Value arguments) { return _handle(std::move(arguments)); });
}

asio::awaitable<Value> EcPaymentZvtHandler::_handle(Value arguments) {
  // A first argument of "{" yields the decoding failure, while "{}" yields the refusal that points
  // to the ZVT proxy.
  const std::string failure = retiredHandlerFailure(
      arguments, "UnsupportedError: \"ec_payment_zvt\" takes no payments; the register pays through the ZVT proxy");
  debugLog(failure);
  co_return Value{{"status", 500}, {"message", failure}};
}

}  // namespace vz::app
