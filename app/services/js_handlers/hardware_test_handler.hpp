// Bridge handler "hardware_test": a short test printout on the device's built-in printer, and the
// names of the connected displays.
#pragma once

#include "channels/display_manager.hpp"
#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class HardwareTestHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller,
                         std::shared_ptr<DisplayManager> displayManager);

 private:
  static asio::awaitable<Value> _handle(std::shared_ptr<DisplayManager> displayManager);
};

}  // namespace vz::app
