/*
 * Reports on the active ZVT server without changing it. No server gives 404 and port 0, while a
 * server that exists but does not listen gives 200 with isRunning false.
 */
#include "app/services/js_handlers/zvt_proxy_status_handler.hpp"

#include "zvt/zvt_server.hpp"

namespace vz::app {

void ZvtProxyStatusHandler::registerOn(const std::shared_ptr<BrowserController>& controller) {
  controller->addJavaScriptHandler("zvt_proxy_status", [](Value) -> asio::awaitable<Value> {
    const auto server = vz::zvt::ZvtServer::active();
    if (!server) co_return Value{{"status", 404}, {"isRunning", false}, {"port", 0}};
    co_return Value{{"status", 200}, {"isRunning", server->isListening()}, {"port", server->port()}};
  });
}

}  // namespace vz::app
