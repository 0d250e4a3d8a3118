// One customer display: a borderless full-screen window on a secondary monitor showing a web page
// of the front-end in its own web view. The cart text handed over by the main page reaches the
// page as the event "vavederezoPresentationData" and as window.vavederezoPresentationData, again
// after every load, so text sent while the page was still loading is not lost.
#pragma once

#include "engine/async/lifetime.hpp"
#include "engine/async/timers.hpp"
#include "engine/browser.hpp"
#include "engine/linux/loading_indicator_area.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vz::gtk {
class WebKitBrowserView;
}

namespace vz::components {

class PresentationWindow {
 public:
  // `currentData` answers the text last handed over, if any.
  PresentationWindow(GdkMonitor* monitor, std::shared_ptr<BrowserEnvironment> environment,
                     std::function<std::optional<std::string>()> currentData);
  ~PresentationWindow();
  PresentationWindow(const PresentationWindow&) = delete;
  PresentationWindow& operator=(const PresentationWindow&) = delete;

  GdkMonitor* monitor() const { return monitor_; }
  GtkWindow* window() const { return GTK_WINDOW(window_); }
  const std::string& url() const { return url_; }
  void show(const std::string& url);
  void deliver(const std::string& data);

 private:
  static void onGeometryChanged(GObject*, GParamSpec*, gpointer self);
  void fitToMonitor();
  void retryLoad();

  GdkMonitor* monitor_;
  GtkWidget* window_;
  gtk::LoadingIndicatorArea backdrop_;
  std::unique_ptr<BrowserView> view_;
  gtk::WebKitBrowserView* webkitView_ = nullptr;
  std::function<std::optional<std::string>()> currentData_;
  std::string url_;
  std::optional<DelayedAction> retry_;
  Lifetime lifetime_;  // last: callbacks and the retry do nothing once the window is going
};

}  // namespace vz::components
