// Bridge handler "printer_list": every printer the registry knows, with the uuid the page keeps.
#pragma once

#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class PrinterListHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller);

 private:
  static asio::awaitable<Value> _handle();
};

}  // namespace vz::app
