// The presentation-display component on GTK: lists the monitors for the customer display, opens
// the customer display page on a secondary monitor, hands the cart text over to it, and reports
// monitors being plugged in or removed. Channels "presentation_displays_plugin" (calls) and
// "presentation_displays_plugin_events" (the monitor count after each change).
#pragma once

#include "components/presentation_displays/linux/presentation_window.hpp"
#include "engine/channels.hpp"
#include "engine/value.hpp"

#include <asio/awaitable.hpp>
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vz::components {

class GtkPresentationDisplays : public std::enable_shared_from_this<GtkPresentationDisplays> {
 public:
  // Registers both channels; answers the component (which the channels keep alive).
  static std::shared_ptr<GtkPresentationDisplays> registerComponent(GdkDisplay* display);

  explicit GtkPresentationDisplays(GdkDisplay* display);
  ~GtkPresentationDisplays();
  GtkPresentationDisplays(const GtkPresentationDisplays&) = delete;
  GtkPresentationDisplays& operator=(const GtkPresentationDisplays&) = delete;

  asio::awaitable<Value> handle(std::string method, Value arguments);
  std::function<void()> listen(EventSink sink);

  // The window showing display `id`, if any (for tests and diagnostics).
  const PresentationWindow* windowFor(int id) const;

 private:
  static void onMonitorAdded(GdkDisplay*, GdkMonitor*, gpointer self);
  static void onMonitorRemoved(GdkDisplay*, GdkMonitor* monitor, gpointer self);
  Value listDisplay();
  asio::awaitable<Value> showPresentation(Value arguments);
  Value transferDataToPresentation(const Value& arguments);
  GdkMonitor* primaryMonitor() const;
  int idOf(GdkMonitor* monitor);
  GdkMonitor* monitorWithId(int id);
  void notifyListeners();

  GdkDisplay* display_;
  std::map<std::string, int> ids_;  // monitor key -> display id; ids are never reused
  int nextId_ = 1;
  std::map<int, std::unique_ptr<PresentationWindow>> windows_;
  std::map<int, EventSink> listeners_;
  int nextListener_ = 0;
  std::optional<std::string> lastData_;
  std::shared_ptr<BrowserEnvironment> environment_;
};

}  // namespace vz::components
