// Bridge handler "display_auth": switches the customer display to another address; replies at
// once without waiting for the displays.
#pragma once

#include "app/services/display_service.hpp"
#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class DisplayAuthHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller,
                         std::shared_ptr<DisplayService> displayService);

 private:
  static asio::awaitable<Value> _handle(std::shared_ptr<DisplayService> displayService, Value arguments);
};

}  // namespace vz::app
