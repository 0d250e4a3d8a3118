#include "app/services/kiosk_mode_service.hpp"

#include "channels/channel_names.hpp"
#include "engine/channels.hpp"

namespace vz::app {
namespace {

bool& enabled() {
  static bool flag = false;
  return flag;
}

}  // namespace

bool KioskModeService::isEnabled() { return enabled(); }

asio::awaitable<bool> KioskModeService::enable() {
  enabled() = true;
  try {
    // Where the platform has no such mode (a desktop window) the request fails; that is fine.
    Value arguments = {{"mode", "immersiveSticky"}};
    co_await MethodChannel(channel_names::kSystemUi).invoke("setEnabledSystemUIMode", std::move(arguments));
  } catch (const std::exception&) {
  }
  co_return true;
}

void KioskModeService::resetForTests() { enabled() = false; }

}  // namespace vz::app
