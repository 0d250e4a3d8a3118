/*
 * Binds the UI's root to the navigator key and the back-request hook, and replaces main screens at
 * once on show or one loop turn later on restart.
 */
#include "app/presentation/restartable_root.hpp"

#include "engine/async/spawn.hpp"
#include "engine/view.hpp"

namespace vz::app {

RestartableRoot::RestartableRoot() {
  NavigationService::navigatorKey().root_ = this;
  setBackRequestHandler([this] {
    if (screen_) screen_->handleBackRequest();
  });
}

RestartableRoot::~RestartableRoot() {
  // When a new root is assigned over an old one, the new constructor has already run and taken the
  // key, so the old root must leave key and back handler alone.
  if (NavigationService::navigatorKey().root_ == this) {
    NavigationService::navigatorKey().root_ = nullptr;
    setBackRequestHandler({});
  }
  mainSurface().setWebView(nullptr);
}

void RestartableRoot::show() { _replaceMainScreen(); }

void RestartableRoot::restart() {
  if (restartPending_) return;
  restartPending_ = true;
  lifetime_.post([this] {
    // Cleared first, so a request made during the replacement, or after it failed, is still
    // accepted.
    restartPending_ = false;
    invokeGuarded([this] { _replaceMainScreen(); });
  });
}

void RestartableRoot::restartFrom(const NavigatorKey& key) {
  if (key.root() != nullptr) key.root()->restart();
}

void RestartableRoot::_replaceMainScreen() {
  // The surface must not show a view that is about to be destroyed.
  mainSurface().setWebView(nullptr);
  screen_.reset();
  screen_ = std::make_unique<MainScreen>(printers_);
  screen_->start();
}

}  // namespace vz::app
