/*
 * Answers the page with a position in two steps: the permission channel is asked first, and the
 * location service runs only when the answer is exactly the text "granted".
 */
#include "app/services/js_handlers/location_handler.hpp"

#include "app/services/location_service.hpp"
#include "channels/channel_names.hpp"
#include "engine/channels.hpp"

namespace vz::app {

void LocationHandler::registerOn(const std::shared_ptr<BrowserController>& controller) {
  controller->addJavaScriptHandler("location", [](Value) { return _handle(); });
}

// Catches nothing: a failure of the service or of the component fails the page's call.
asio::awaitable<Value> LocationHandler::_handle() {
  Value request = {{"permission", "location"}};
  Value status = co_await MethodChannel(channel_names::kPermissions).invoke("request", std::move(request));
  // A null or any other answer gives 403 before the location component is touched.
  if (status != "granted") co_return Value{{"status", 403}};
  Position position = co_await LocationService::instance().determinePosition();
  co_return Value{{"status", 200},
                  {"altitude", position.altitude},
                  {"latitude", position.latitude},
                  {"longitude", position.longitude}};
}

}  // namespace vz::app
