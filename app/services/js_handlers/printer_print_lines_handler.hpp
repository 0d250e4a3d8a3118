// Bridge handler "printer_print_lines": a receipt described line by line (text, blank lines,
// dividers, QR codes, images from the network) on the device's built-in printer service.
#pragma once

#include "app/services/printer_service/printer_service.hpp"
#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class PrinterPrintLinesHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller,
                         std::shared_ptr<PrinterService> printers);

 private:
  static asio::awaitable<Value> _handle(std::shared_ptr<PrinterService> printers, Value arguments);
};

}  // namespace vz::app
