// Bridge handler "cart_items": hands the page's cart data to the customer display.
#pragma once

#include "channels/display_manager.hpp"
#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class CartItemsHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller,
                         std::shared_ptr<DisplayManager> displayManager);

 private:
  static asio::awaitable<Value> _handle(std::shared_ptr<DisplayManager> displayManager, Value arguments);
};

}  // namespace vz::app
