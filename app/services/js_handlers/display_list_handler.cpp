/*
 * Asks the display manager for its displays and copies four fields of each into a JSON list for
 * the page, in the order received.
 */
#include "app/services/js_handlers/display_list_handler.hpp"

namespace vz::app {
namespace {

// An absent field becomes JSON null instead of being dropped, so every entry has the same four
// keys: a display without a name gives "name": null.
template <class T>
Value valueOrNull(const std::optional<T>& field) {
  return field ? Value(*field) : Value(nullptr);
}

}  // namespace

void DisplayListHandler::registerOn(const std::shared_ptr<BrowserController>& controller,
                                    std::shared_ptr<DisplayManager> displayManager) {
  controller->addJavaScriptHandler("display_list", [displayManager](Value) { return _handle(displayManager); });
}

asio::awaitable<Value> DisplayListHandler::_handle(std::shared_ptr<DisplayManager> displayManager) {
  auto displays = co_await displayManager->getDisplays();
  // Created as an array up front, so that with no displays the page gets [].
  Value list = Value::array();
  for (const auto& display : displays) {
    list.push_back(Value{{"name", valueOrNull(display.name)},
                         {"id", valueOrNull(display.displayId)},
                         {"rotation", valueOrNull(display.rotation)},
                         {"flag", valueOrNull(display.flags)}});
  }
  co_return Value{{"status", 200}, {"displays", std::move(list)}};
}

}  // namespace vz::app
