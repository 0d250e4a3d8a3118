// The presentation-display component as the customer display needs it: which displays are
// connected, show a page on one of them, hand data to that page, and hear when displays come or go.
#pragma once

#include "engine/channels.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vz {

// One display as the component reports it; any field may be absent. Display 0 is the main one.
struct Display {
  std::optional<std::int64_t> displayId;
  std::optional<std::int64_t> flags;
  std::optional<std::int64_t> rotation;
  std::optional<std::string> name;

  bool operator==(const Display&) const = default;
};

class DisplayManager {
 public:
  DisplayManager();

  // The connected displays in the component's order. A malformed answer is an error.
  asio::awaitable<std::vector<Display>> getDisplays() const;
  // Shows the page at `url` on the display; the component's answer (boolean or null) as it came.
  asio::awaitable<Value> showSecondaryDisplay(std::int64_t displayId, std::string url) const;
  // Hands the text to the page shown on the secondary displays.
  asio::awaitable<Value> transferDataToPresentation(std::string data) const;
  // Listens for changes of the set of connected displays; the event's value is not meaningful.
  Subscription connectedDisplaysChangedStream(std::function<void(const Value&)> onChange,
                                              std::function<void(std::exception_ptr)> onError = {}) const;

 private:
  MethodChannel channel_;
  EventChannel events_;
};

// Reads the "listDisplay" answer: the JSON text of an array of display objects, or JSON null.
std::vector<Display> parseDisplayList(const Value& answer);

}  // namespace vz
