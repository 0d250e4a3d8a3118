/*
 * Each call awaits the shared printer service's drawer command and then answers status 200, so the
 * page gets that reply unless the command throws; the page's arguments are ignored.
 */
#include "app/services/js_handlers/cashdrawer_handler.hpp"

#include "app/services/printer_service/printer_service.hpp"

namespace vz::app {

void CashdrawerHandler::registerOn(const std::shared_ptr<BrowserController>& controller,
                                   std::shared_ptr<PrinterService> printers) {
  controller->addJavaScriptHandler("cashdrawer", [printers](Value) { return _handle(printers); });
}

asio::awaitable<Value> CashdrawerHandler::_handle(std::shared_ptr<PrinterService> printers) {
  co_await printers->openCashDrawer();
  co_return Value{{"status", 200}};
}

}  // namespace vz::app
