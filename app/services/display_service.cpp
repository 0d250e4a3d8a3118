/*
 * Pushes one address to the secondary displays, once on request and again after each display
 * change. The public methods are plain functions that hand `shared_from_this()` to static
 * coroutines, so the object must be owned by a `shared_ptr`.
 */
#include "app/services/display_service.hpp"

#include "engine/async/spawn.hpp"

namespace vz::app {

std::shared_ptr<DisplayService> DisplayService::create(std::shared_ptr<DisplayManager> displayManager) {
  return std::shared_ptr<DisplayService>(new DisplayService(std::move(displayManager)));
}

asio::awaitable<void> DisplayService::initialize(std::string url) {
  return _initialize(shared_from_this(), std::move(url));
}

asio::awaitable<void> DisplayService::showOnSecondary(std::string url) {
  // The address changes when the call is made, so the call made last owns _url.
  _url = url;
  return _showOnSecondary(shared_from_this(), std::move(url));
}

void DisplayService::dispose() {
  disposed_ = true;
  _displayChangeSubscription.cancel();
}

asio::awaitable<void> DisplayService::_initialize(std::shared_ptr<DisplayService> self,
                                                  std::string url) {
  self->_url = url;
  self->_displayChangeSubscription.cancel();
  // After `dispose` no new subscription is made, yet the address is still shown once below.
  if (!self->disposed_) {
    std::weak_ptr<DisplayService> weak = self;
    // The service owns the subscription, so a strong capture here would keep both alive forever.
    // `_url` is read when the change arrives, so an address set later by `showOnSecondary` is the
    // one shown.
    self->_displayChangeSubscription = self->displayManager_->connectedDisplaysChangedStream(
        [weak](const Value&) {
          auto service = weak.lock();
          if (!service) return;
          spawn(service->showOnSecondary(service->_url));
        },
        [](std::exception_ptr error) { reportUnhandled(error); });
  }
  co_await _showOnSecondary(self, std::move(url));
}

asio::awaitable<void> DisplayService::_showOnSecondary(std::shared_ptr<DisplayService> self,
                                                       std::string url) {
  auto displays = co_await self->displayManager_->getDisplays();
  for (const auto& display : displays) {
    // With displays 0, 1 and one without an id, only 1 gets the address.
    if (!display.displayId || *display.displayId == 0) continue;
    co_await self->displayManager_->showSecondaryDisplay(*display.displayId, url);
  }
}

}  // namespace vz::app
