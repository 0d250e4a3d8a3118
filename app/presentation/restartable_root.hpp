// The root of the UI: holds the main screen and can throw it away, with everything below it (web
// view, browser, handlers, customer display subscription), and build a fresh one.
#pragma once

#include "app/presentation/screens/main_screen.hpp"
#include "app/services/navigation_service.hpp"
#include "app/services/printer_service/printer_service.hpp"
#include "engine/async/lifetime.hpp"

#include <memory>

namespace vz::app {

class RestartableRoot {
 public:
  // Binds the navigator key and takes the user's back requests.
  RestartableRoot();
  ~RestartableRoot();
  RestartableRoot(const RestartableRoot&) = delete;
  RestartableRoot& operator=(const RestartableRoot&) = delete;

  // Shows the first main screen.
  void show();
  // Replaces the main screen on the next turn of the loop, so a bridge call that asked for it
  // still gets its reply out. Several requests before then make one restart.
  void restart();
  // Restarts the root that `key` is bound to; nothing when no UI is shown.
  static void restartFrom(const NavigatorKey& key);

  MainScreen* mainScreen() const { return screen_.get(); }
  // The printer registry: it outlives every main screen, so a restart keeps its caches.
  const std::shared_ptr<PrinterService>& printers() const { return printers_; }

 private:
  void _replaceMainScreen();

  std::shared_ptr<PrinterService> printers_ = std::make_shared<PrinterService>();
  std::unique_ptr<MainScreen> screen_;
  bool restartPending_ = false;
  Lifetime lifetime_;
};

}  // namespace vz::app
