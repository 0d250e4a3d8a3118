// Bridge handler "background_service": asks the background-execution component (channel
// "vavederezo/background_execution") to keep the application running behind a permanent
// notification. Catches nothing: where the component is absent (the desktop) the page's call
// fails.
#pragma once

#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class BackgroundHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller);

  // The permanent notification, as the component is configured with it.
  static Value notificationConfiguration();

 private:
  static asio::awaitable<Value> _handle();
};

}  // namespace vz::app
