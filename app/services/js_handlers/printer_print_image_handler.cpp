/*
 * Selects a printer by the uuid in argument 0, decodes the base64 image in argument 1 and waits
 * for the print. The outcome becomes a reply map: 404 when no printer is found, 500 when it is not
 * ready or the print answers false, 200 otherwise. A missing or non-text argument throws instead.
 */
#include "app/services/js_handlers/printer_print_image_handler.hpp"

#include "app/services/js_handlers/handler_arguments.hpp"
#include "app/services/printer_service/device_printer.hpp"
#include "app/services/printer_service/printer_status.hpp"

namespace vz::app {

void PrinterPrintImageHandler::registerOn(const std::shared_ptr<BrowserController>& controller,
                                          std::shared_ptr<PrinterService> printers) {
  controller->addJavaScriptHandler("printer_print_image", [printers](Value arguments) {
    return _handle(printers, std::move(arguments));
  });
}

asio::awaitable<Value> PrinterPrintImageHandler::_handle(std::shared_ptr<PrinterService> printers, Value arguments) {
  auto printer = co_await printers->findAndBindPrinterByUuid(textArgumentAt(arguments, 0));
  if (!printer) co_return Value{{"status", 404}, {"message", "Printer not found"}};
  // Read only after the lookup, so an unknown uuid answers 404 even when the image is missing.
  auto bytes = PrinterService::imageFileFromBase64(textArgumentAt(arguments, 1));
  bool printed = false;
  try {
    printed = co_await printer->printImage(std::move(bytes));
  } catch (const PrinterNotReadyError& e) {
    co_return Value{{"status", 500}, {"message", e.what()}};
  } catch (const SunmiNotReadyError& e) {
    co_return Value{{"status", 500}, {"code", e.code() ? Value(*e.code()) : Value(nullptr)}};
  }
  if (!printed) co_return Value{{"status", 500}, {"message", "Print failed or printer unreachable"}};
  co_return Value{{"status", 200}};
}

}  // namespace vz::app
