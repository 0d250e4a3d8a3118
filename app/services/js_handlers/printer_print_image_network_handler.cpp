#include "app/services/js_handlers/printer_print_image_network_handler.hpp"

#include "app/services/js_handlers/handler_arguments.hpp"
#include "app/services/printer_service/network_printer.hpp"
#include "app/services/printer_service/printer_status.hpp"

namespace vz::app {

void PrinterPrintImageNetworkHandler::registerOn(const std::shared_ptr<BrowserController>& controller,
                                                 std::shared_ptr<PrinterService> printers) {
  controller->addJavaScriptHandler("printer_print_image_network", [printers](Value arguments) {
    return _handle(printers, std::move(arguments));
  });
}

asio::awaitable<Value> PrinterPrintImageNetworkHandler::_handle(std::shared_ptr<PrinterService> printers,
                                                                Value arguments) {
  std::string address = textArgumentAt(arguments, 0);
  std::string base64 = textArgumentAt(arguments, 1);
  // The job's own printer: its turn at that address and its own connection. Whether the connect
  // worked shows in the send: without a connection it answers false.
  auto printer = co_await printers->bindNetworkPrinter(address);
  auto file = PrinterService::imageFileFromBase64(base64);
  bool printed = false;
  try {
    printed = co_await printer->printImage(std::move(file));
  } catch (const PrinterNotReadyError& e) {
    co_return Value{{"status", 500}, {"message", e.what()}};
  }
  if (!printed) co_return Value{{"status", 500}, {"message", "Print failed or printer unreachable"}};
  co_return Value{{"status", 200}};
}

}  // namespace vz::app
