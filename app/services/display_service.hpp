// The customer display: shows a page of the front-end on every secondary display, again whenever
// displays are plugged in or removed, and switches it to another address on the page's request.
#pragma once

#include "channels/display_manager.hpp"

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

namespace vz::app {

class DisplayService : public std::enable_shared_from_this<DisplayService> {
 public:
  static std::shared_ptr<DisplayService> create(std::shared_ptr<DisplayManager> displayManager);

  const std::shared_ptr<DisplayManager>& displayManager() const { return displayManager_; }
  // The address shown on secondary displays; empty until started.
  const std::string& url() const { return _url; }

  // Remembers the address, follows display changes from now on (replacing an earlier
  // subscription) and shows the address on every secondary display.
  asio::awaitable<void> initialize(std::string url);
  // Remembers the address and shows it on every display other than display 0, one after the
  // other; a failing display stops the round.
  asio::awaitable<void> showOnSecondary(std::string url);

  // Stops following display changes for good: the main screen that owned the service is gone.
  void dispose();
  bool isFollowingDisplayChanges() const { return _displayChangeSubscription.isActive(); }

 private:
  explicit DisplayService(std::shared_ptr<DisplayManager> displayManager)
      : displayManager_(std::move(displayManager)) {}
  // Each keeps the service alive until it ends, since nobody may be waiting for it.
  static asio::awaitable<void> _initialize(std::shared_ptr<DisplayService> self, std::string url);
  static asio::awaitable<void> _showOnSecondary(std::shared_ptr<DisplayService> self, std::string url);

  std::shared_ptr<DisplayManager> displayManager_;
  std::string _url;
  Subscription _displayChangeSubscription;
  bool disposed_ = false;
};

}  // namespace vz::app
