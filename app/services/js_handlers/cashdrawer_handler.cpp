#include "app/services/js_handlers/cashdrawer_handler.hpp"

#include "app/services/printer_service.hpp"

namespace vz::app {

void CashdrawerHandler::registerOn(const std::shared_ptr<BrowserController>& controller) {
  controller->addJavaScriptHandler("cashdrawer", [](Value) { return _handle(); });
}

asio::awaitable<Value> CashdrawerHandler::_handle() {
  co_await PrinterService::openCashDrawer();
  co_return Value{{"status", 200}};
}

}  // namespace vz::app
