/*
 * Turns the page's first argument into text, logs it and passes it to the display manager,
 * replying 200 after the transfer has ended.
 */
#include "app/services/js_handlers/cart_items_handler.hpp"

#include "app/services/js_handlers/handler_arguments.hpp"
#include "engine/debug_log.hpp"

namespace vz::app {

void CartItemsHandler::registerOn(const std::shared_ptr<BrowserController>& controller,
                                  std::shared_ptr<DisplayManager> displayManager) {
  controller->addJavaScriptHandler("cart_items", [displayManager](Value arguments) {
    return _handle(displayManager, std::move(arguments));
  });
}

asio::awaitable<Value> CartItemsHandler::_handle(std::shared_ptr<DisplayManager> displayManager,
                                                 Value arguments) {
  // Text goes over unchanged; any other value as its JSON text.
  std::string data = textForm(argumentAt(arguments, 0));
  debugLog("Cart update");
  debugLog(data);
  // The text lives in this coroutine's frame, so it outlasts the awaited transfer; an exception
  // here skips the 200.
  co_await displayManager->transferDataToPresentation(data);
  co_return Value{{"status", 200}};
}

}  // namespace vz::app
