/*
 * Reads and writes the channel under one preference key, which both methods must spell alike for a
 * stored value to be found.
 */
#include "app/services/channel_service.hpp"

#include "engine/preferences.hpp"

namespace vz::app {

asio::awaitable<std::string> ChannelService::getChannel() {
  co_return Preferences::instance().getString("channel").value_or("main");
}

asio::awaitable<void> ChannelService::setChannel(std::string channel) {
  co_await Preferences::instance().setString("channel", std::move(channel));
}

}  // namespace vz::app
