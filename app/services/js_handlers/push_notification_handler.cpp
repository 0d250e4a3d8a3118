/*
 * Requests notification permission, then fetches both tokens and returns them together under
 * status 200. A refusal and an exception lead to the same 500 reply; only the exception is logged.
 */
#include "app/services/js_handlers/push_notification_handler.hpp"

#include "app/services/firebase_messaging.hpp"
#include "engine/async/spawn.hpp"
#include "engine/debug_log.hpp"

namespace vz::app {

void PushNotificationHandler::registerOn(const std::shared_ptr<BrowserController>& controller) {
  controller->addJavaScriptHandler("push_notification", [](Value) { return _handle(); });
}

asio::awaitable<Value> PushNotificationHandler::_handle() {
  // One try covers all three awaits, so a failure at the second token also discards the first: the
  // page gets both values or neither.
  try {
    AuthorizationStatus status = co_await FirebaseMessaging::requestPermission();
    if (status != AuthorizationStatus::authorized) co_return Value{{"status", 500}};
    std::string token = co_await FirebaseMessaging::getToken();
    Value apnsToken = co_await FirebaseMessaging::getAPNSToken();
    // Later token refreshes are not passed on: the page asks again.
    co_return Value{{"status", 200}, {"fcmToken", token}, {"apnsToken", apnsToken}};
  } catch (...) {
    debugLog(errorText(std::current_exception()));
  }
  co_return Value{{"status", 500}};
}

}  // namespace vz::app
