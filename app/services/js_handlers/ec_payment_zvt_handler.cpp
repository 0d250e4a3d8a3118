#include "app/services/js_handlers/ec_payment_zvt_handler.hpp"

#include "app/services/js_handlers/handler_arguments.hpp"
#include "engine/debug_log.hpp"

#include <stdexcept>

namespace vz::app {

void EcPaymentZvtHandler::registerOn(const std::shared_ptr<BrowserController>& controller) {
  controller->addJavaScriptHandler("ec_payment_zvt", [](Value arguments) { return _handle(std::move(arguments)); });
}

asio::awaitable<Value> EcPaymentZvtHandler::_handle(Value arguments) {
  try {
    jsonArgumentAt(arguments, 0);
    throw std::runtime_error(
        "UnsupportedError: \"ec_payment_zvt\" takes no payments; the register pays through the ZVT proxy");
  } catch (const std::exception& e) {
    debugLog(e.what());
    co_return Value{{"status", 500}, {"message", e.what()}};
  }
}

}  // namespace vz::app
