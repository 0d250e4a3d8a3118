/*
 * Answers the page's call in three channel steps whose order matters: check the permission,
 * configure the notification, then switch background execution on. A failing step ends the handler
 * with its exception, so the later ones do not run.
 */
#include "app/services/js_handlers/background_handler.hpp"

#include "channels/channel_names.hpp"
#include "engine/channels.hpp"

namespace vz::app {

void BackgroundHandler::registerOn(const std::shared_ptr<BrowserController>& controller) {
  // The page's arguments are dropped, since the configuration is fixed.
  controller->addJavaScriptHandler("background_service", [](Value) { return _handle(); });
}

Value BackgroundHandler::notificationConfiguration() {
  return {{"notificationTitle", "OstrelVavederezo"},
          {"notificationText", "OstrelVavederezo arbeitet im Hintergrund"},
          {"notificationImportance", "normal"},
          {"notificationIcon", {{"name", "launch_background"}, {"defType", "drawable"}}},
          {"enableWifiLock", true},
          {"showBadge", true},
          {"shouldRequestBatteryOptimizationsOff", true}};
}

asio::awaitable<Value> BackgroundHandler::_handle() {
  MethodChannel background(channel_names::kBackgroundExecution);
  Value hasPermissions = co_await background.invoke("hasPermissions");
  // Only a JSON true passes: null, 1 or "true" also gives status 403, before anything is
  // configured.
  if (hasPermissions != true) co_return Value{{"status", 403}};
  Value configured = co_await background.invoke("initialize", notificationConfiguration());
  bool success = configured == true;
  // The component refuses this (the call fails) when the configuration did not succeed.
  co_await background.invoke("enableBackgroundExecution");
  // `success` reflects the answer to "initialize"; the result of the enabling call is not looked
  // at, only its failure matters.
  co_return Value{{"status", 200}, {"success", success}};
}

}  // namespace vz::app
