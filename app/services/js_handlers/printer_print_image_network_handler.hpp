// Bridge handler "printer_print_image_network": prints a base64-encoded image file on the ESC/POS
// printer at the given IP address (TCP port 9100), without the registry.
#pragma once

#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class PrinterPrintImageNetworkHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller);

 private:
  static asio::awaitable<Value> _handle(Value arguments);
};

}  // namespace vz::app
