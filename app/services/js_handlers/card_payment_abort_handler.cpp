/*
 * Answers the page with status 200 once the awaited abort has finished; an exception from it
 * passes through uncaught, so no reply is built.
 */
#include "app/services/js_handlers/card_payment_abort_handler.hpp"

#include "app/services/viva_service.hpp"

namespace vz::app {

void CardPaymentAbortHandler::registerOn(const std::shared_ptr<BrowserController>& controller) {
  controller->addJavaScriptHandler("card_payment_abort", [](Value) { return _handle(); });
}

asio::awaitable<Value> CardPaymentAbortHandler::_handle() {
  co_await VivaService::abortTransaction();
  co_return Value{{"status", 200}};
}

}  // namespace vz::app
