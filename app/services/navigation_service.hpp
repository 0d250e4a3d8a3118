// The handle on the application's navigator: what the release-channel switch uses to find the
// restartable root and restart the UI from there.
#pragma once

namespace vz::app {

class RestartableRoot;

class NavigatorKey {
 public:
  // The root the navigator currently lives in; none before the UI is shown.
  RestartableRoot* root() const { return root_; }

 private:
  friend class RestartableRoot;
  RestartableRoot* root_ = nullptr;
};

class NavigationService {
 public:
  static NavigatorKey& navigatorKey();
};

}  // namespace vz::app
