// Bridge handler "cashdrawer": opens the cash drawer hanging on the bound printer.
#pragma once

#include "app/services/printer_service/printer_service.hpp"
#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class CashdrawerHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller,
                         std::shared_ptr<PrinterService> printers);

 private:
  static asio::awaitable<Value> _handle(std::shared_ptr<PrinterService> printers);
};

}  // namespace vz::app
