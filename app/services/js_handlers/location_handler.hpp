// Bridge handler "location": asks the permission service, then reads one position fix.
#pragma once

#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class LocationHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller);

 private:
  static asio::awaitable<Value> _handle();
};

}  // namespace vz::app
