// Bridge handler "printer_print_image_network": prints a base64-encoded image file on the ESC/POS
// printer at the given IP address (TCP port 9100), without the registry.
#pragma once

#include "app/services/printer_service/printer_service.hpp"
#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class PrinterPrintImageNetworkHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller,
                         std::shared_ptr<PrinterService> printers);

 private:
  static asio::awaitable<Value> _handle(std::shared_ptr<PrinterService> printers, Value arguments);
};

}  // namespace vz::app
