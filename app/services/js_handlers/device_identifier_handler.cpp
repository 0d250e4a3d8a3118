/*
 * Fetches the identifier from DeviceIdentifierService and replies with it as "device_uuid";
 * nothing is caught here, so a failed lookup gives no reply object.
 */
#include "app/services/js_handlers/device_identifier_handler.hpp"

#include "app/services/device_identifier_service.hpp"

namespace vz::app {

void DeviceIdentifierHandler::registerOn(const std::shared_ptr<BrowserController>& controller) {
  controller->addJavaScriptHandler("device_identifier", [](Value) { return _handle(); });
}

asio::awaitable<Value> DeviceIdentifierHandler::_handle() {
  std::string identifier = co_await DeviceIdentifierService::getDeviceIdentifier();
  co_return Value{{"status", 200}, {"device_uuid", identifier}};
}

}  // namespace vz::app
