#include "app/services/js_handlers/printer_print_image_network_handler.hpp"

#include "app/services/js_handlers/handler_arguments.hpp"
#include "app/services/printer_service.hpp"
#include "app/services/printer_service/base64.hpp"
#include "app/services/printer_service/network_printer_handler.hpp"
#include "app/services/printer_service/pos_connector_service.hpp"

namespace vz::app {

void PrinterPrintImageNetworkHandler::registerOn(const std::shared_ptr<BrowserController>& controller) {
  controller->addJavaScriptHandler("printer_print_image_network",
                                   [](Value arguments) { return _handle(std::move(arguments)); });
}

asio::awaitable<Value> PrinterPrintImageNetworkHandler::_handle(Value arguments) {
  std::string address = textArgumentAt(arguments, 0);
  std::string base64 = textArgumentAt(arguments, 1);
  // Whether the connect worked shows in the send: without a connection it answers false.
  co_await PosConnectorService::connectDevice(PrinterKind::network, address);
  Bytes job = PrinterService::escPosImageJob(decodeBase64(base64));
  if (!co_await NetworkPrinterHandler::printEscPos(std::move(job))) {
    co_return Value{{"status", 500}, {"message", "Print failed or printer unreachable"}};
  }
  co_return Value{{"status", 200}};
}

}  // namespace vz::app
