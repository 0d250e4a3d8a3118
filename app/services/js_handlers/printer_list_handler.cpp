/*
 * Waits for the printer service's list, turns each entry into JSON in the order given and answers
 * with status 200.
 */
#include "app/services/js_handlers/printer_list_handler.hpp"

#include "app/services/printer_service/printer_service.hpp"

namespace vz::app {

void PrinterListHandler::registerOn(const std::shared_ptr<BrowserController>& controller,
                                    std::shared_ptr<PrinterService> printers) {
  controller->addJavaScriptHandler("printer_list", [printers](Value) { return _handle(printers); });
}

asio::awaitable<Value> PrinterListHandler::_handle(std::shared_ptr<PrinterService> service) {
  // Begins as an array, so without printers the page gets an empty list, not null.
  Value printers = Value::array();
  for (const auto& printer : co_await service->getPrinters()) printers.push_back(printer.toJson());
  co_return Value{{"status", 200}, {"printers", std::move(printers)}};
}

}  // namespace vz::app
