// The release channel: which front-end host the main screen loads ("develop" the development
// host, anything else the production host). Kept in the preferences under "channel".
#pragma once

#include <asio/awaitable.hpp>

#include <string>

namespace vz::app {

class ChannelService {
 public:
  // The stored channel, "main" when none is stored.
  static asio::awaitable<std::string> getChannel();
  // Stores the text unchanged; fails when the preferences cannot be written.
  static asio::awaitable<void> setChannel(std::string channel);
};

}  // namespace vz::app
