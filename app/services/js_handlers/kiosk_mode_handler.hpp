// Bridge handler "kiosk_mode": switches to kiosk mode and sends this browser to the given http(s)
// address, whose origin becomes trusted. Every outcome is a reply map.
#pragma once

#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class KioskModeHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller);

  // Argument 0 as a map: an object as it is, the JSON text of an object, or an address as text
  // ({"url": text}); nothing or null gives an empty map. Other kinds fail with
  // "FormatException: Unsupported kiosk mode payload".
  static Value _parsePayload(const Value& arguments);

 private:
  static asio::awaitable<Value> _handle(std::weak_ptr<BrowserController> controller, Value arguments);
  static asio::awaitable<Value> _switchToKioskMode(std::weak_ptr<BrowserController> controller,
                                                   Value arguments);
};

}  // namespace vz::app
