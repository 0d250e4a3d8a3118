/*
 * Reads an address from the page, starts the switch of the secondary display as a separate task
 * and replies 200 whatever becomes of it.
 */
#include "app/services/js_handlers/display_auth_handler.hpp"

#include "app/services/js_handlers/handler_arguments.hpp"
#include "engine/async/spawn.hpp"

namespace vz::app {

void DisplayAuthHandler::registerOn(const std::shared_ptr<BrowserController>& controller,
                                    std::shared_ptr<DisplayService> displayService) {
  controller->addJavaScriptHandler("display_auth", [displayService](Value arguments) {
    return _handle(displayService, std::move(arguments));
  });
}

asio::awaitable<Value> DisplayAuthHandler::_handle(std::shared_ptr<DisplayService> displayService,
                                                   Value arguments) {
  // Read before the task starts, so a missing or non-text address still fails the page's call.
  std::string url = textArgumentAt(arguments, 0);
  // Nobody waits for the displays; their failures reach the error hook.
  spawn(displayService->showOnSecondary(std::move(url)));
  co_return Value{{"status", 200}};
}

}  // namespace vz::app
