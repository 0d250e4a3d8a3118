/*
 * Asks the platform side for the list of displays, shows a page on one, passes it text and
 * subscribes to display changes. Requests go through one method channel and change notices through
 * a separate event channel, both set up by name in the constructor. The display list arrives as
 * JSON text inside a channel value, so it is parsed here and checked field by field; the other
 * answers are passed on unread.
 */
#include "channels/display_manager.hpp"

#include "channels/channel_names.hpp"
#include "engine/parse_json.hpp"

#include <limits>
#include <stdexcept>

namespace vz {
namespace {

std::runtime_error malformed(const std::string& what) {
  return std::runtime_error("Invalid listDisplay answer: " + what);
}

// Missing and null both read as none. An unsigned value above the int64 maximum, such as
// 9223372036854775808, is refused because converting it would change the number; 1.0 is refused
// too, being stored as a float.
std::optional<std::int64_t> integerField(const Value& element, const char* key, std::size_t index) {
  auto it = element.find(key);
  if (it == element.end() || it->is_null()) return std::nullopt;
  bool fits = it->is_number_integer() &&
              (!it->is_number_unsigned() ||
               it->get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  if (!fits) {
    throw malformed("\"" + std::string(key) + "\" of element " + std::to_string(index) +
                    " is not an integer");
  }
  return it->get<std::int64_t>();
}

std::optional<std::string> textField(const Value& element, const char* key, std::size_t index) {
  auto it = element.find(key);
  if (it == element.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    throw malformed("\"" + std::string(key) + "\" of element " + std::to_string(index) +
                    " is not text");
  }
  return it->get<std::string>();
}

}  // namespace

std::vector<Display> parseDisplayList(const Value& answer) {
  if (!answer.is_string()) throw malformed("not text");
  Value list;
  try {
    list = parseJson(answer.get<std::string>());
  } catch (const std::exception& e) {
    // Unreadable JSON gets a different prefix from the one malformed() gives to readable JSON of
    // the wrong shape.
    throw std::runtime_error(std::string("FormatException: ") + e.what());
  }
  // JSON null means no displays; a null channel answer was already refused above as not text.
  if (list.is_null()) return {};
  if (!list.is_array()) throw malformed("not a JSON array");

  std::vector<Display> displays;
  displays.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value& element = list[i];
    // One bad element fails the whole list, so a caller gets no partial result.
    if (!element.is_object()) throw malformed("element " + std::to_string(i) + " is not an object");
    Display display;
    display.displayId = integerField(element, "displayId", i);
    display.flags = integerField(element, "flags", i);
    display.name = textField(element, "name", i);
    display.rotation = integerField(element, "rotation", i);
    displays.push_back(std::move(display));
  }
  return displays;
}

DisplayManager::DisplayManager()
    : channel_(channel_names::kPresentationDisplays), events_(channel_names::kPresentationDisplayEvents) {}

asio::awaitable<std::vector<Display>> DisplayManager::getDisplays() const {
  Value answer = co_await channel_.invoke("listDisplay");
  co_return parseDisplayList(answer);
}

asio::awaitable<Value> DisplayManager::showSecondaryDisplay(std::int64_t displayId,
                                                            std::string url) const {
  // Built before the wait: GCC 12 cannot keep a braced list alive across co_await.
  Value arguments = {{"displayId", displayId}, {"url", url}};
  co_return co_await channel_.invoke("showPresentation", std::move(arguments));
}

asio::awaitable<Value> DisplayManager::transferDataToPresentation(std::string data) const {
  // The text travels as the bare argument, not inside a map as in showSecondaryDisplay.
  co_return co_await channel_.invoke("transferDataToPresentation", Value(data));
}

Subscription DisplayManager::connectedDisplaysChangedStream(
    std::function<void(const Value&)> onChange, std::function<void(std::exception_ptr)> onError) const {
  return events_.listen(std::move(onChange), std::move(onError));
}

}  // namespace vz
