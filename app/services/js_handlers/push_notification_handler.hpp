// Bridge handler "push_notification": the push token for the page, after asking for notification
// permission. Never fails on the page's side; on the desktop it always answers {"status": 500}.
#pragma once

#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class PushNotificationHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller);

 private:
  static asio::awaitable<Value> _handle();
};

}  // namespace vz::app
