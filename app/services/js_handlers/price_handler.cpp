/*
 * Writes the first argument to the debug log in text form and replies with a fixed 404; the
 * content of the data has no influence on the reply.
 */
#include "app/services/js_handlers/price_handler.hpp"

#include "app/services/js_handlers/handler_arguments.hpp"
#include "engine/debug_log.hpp"

namespace vz::app {

void PriceHandler::registerOn(const std::shared_ptr<BrowserController>& controller) {
  controller->addJavaScriptHandler("price", [](Value arguments) { return _handle(std::move(arguments)); });
}

asio::awaitable<Value> PriceHandler::_handle(Value arguments) {
  std::string data = textForm(argumentAt(arguments, 0));
  debugLog("Price update");
  debugLog(data);
  co_return Value{{"status", 404}};
}

}  // namespace vz::app
