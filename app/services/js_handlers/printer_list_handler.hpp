// Bridge handler "printer_list": every printer the registry knows, with the uuid the page keeps.
#pragma once

#include "app/services/printer_service/printer_service.hpp"
#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class PrinterListHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller,
                         std::shared_ptr<PrinterService> printers);

 private:
  static asio::awaitable<Value> _handle(std::shared_ptr<PrinterService> printers);
};

}  // namespace vz::app
