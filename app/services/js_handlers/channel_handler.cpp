/*
 * Stores the channel text sent by the page, restarts the UI from the navigator key and then
 * replies 200.
 */
#include "app/services/js_handlers/channel_handler.hpp"

#include "app/presentation/restartable_root.hpp"
#include "app/services/channel_service.hpp"
#include "app/services/js_handlers/handler_arguments.hpp"
#include "app/services/navigation_service.hpp"

namespace vz::app {

void ChannelHandler::registerOn(const std::shared_ptr<BrowserController>& controller) {
  controller->addJavaScriptHandler("channel", [](Value arguments) { return _handle(std::move(arguments)); });
}

asio::awaitable<Value> ChannelHandler::_handle(Value arguments) {
  // Whatever text the page sends is stored; only "develop" selects the development host.
  std::string channel = textArgumentAt(arguments, 0);
  // Awaited before the restart, so the UI does not come up again before the new channel is set; if
  // this throws, no restart happens.
  co_await ChannelService::setChannel(std::move(channel));
  RestartableRoot::restartFrom(NavigationService::navigatorKey());
  co_return Value{{"status", 200}};
}

}  // namespace vz::app
