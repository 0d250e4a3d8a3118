// Bridge handler "printer_print_lines": a receipt described line by line (text, blank lines,
// dividers, QR codes, images from the network) on the device's built-in printer service.
#pragma once

#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class PrinterPrintLinesHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller);

 private:
  static asio::awaitable<Value> _handle(Value arguments);
};

}  // namespace vz::app
