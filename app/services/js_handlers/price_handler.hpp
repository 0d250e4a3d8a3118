// Bridge handler "price": logs the page's price data; the customer display does not take it.
#pragma once

#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class PriceHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller);

 private:
  static asio::awaitable<Value> _handle(Value arguments);
};

}  // namespace vz::app
