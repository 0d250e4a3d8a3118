// Bridge handler "channel": the page switches the release channel; the UI restarts on the host
// of the new channel.
#pragma once

#include "engine/browser.hpp"

#include <memory>

namespace vz::app {

class ChannelHandler {
 public:
  static void registerOn(const std::shared_ptr<BrowserController>& controller);

 private:
  static asio::awaitable<Value> _handle(Value arguments);
};

}  // namespace vz::app
