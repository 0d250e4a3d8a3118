// Bridge handler "display_list": the connected displays as the presentation-display component
// reports them.
#pragma once

#include "channels/display_manager.hpp"
#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class DisplayListHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller,
                         std::shared_ptr<DisplayManager> displayManager);

 private:
  static asio::awaitable<Value> _handle(std::shared_ptr<DisplayManager> displayManager);
};

}  // namespace vz::app
