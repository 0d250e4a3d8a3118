// Bridge handler "device_identifier": the installation's stable random identifier.
#pragma once

#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class DeviceIdentifierHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller);

 private:
  static asio::awaitable<Value> _handle();
};

}  // namespace vz::app
