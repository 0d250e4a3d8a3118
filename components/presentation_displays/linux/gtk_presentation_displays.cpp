/*
 * Ties the channel calls together through display ids: listDisplay gives them out,
 * showPresentation takes one back, and windows_ holds the open window for each. The primary
 * monitor is 0 and the others count from 1. Transferred text goes to the open windows and stays in
 * lastData_, which a window reads back through a callback. Separately, GDK's monitor signals send
 * the new count to the listeners, after a removal has first dropped the windows on the lost
 * monitor.
 */
#include "components/presentation_displays/linux/gtk_presentation_displays.hpp"

#include "channels/channel_names.hpp"
#include "components/method_arguments.hpp"
#include "engine/async/spawn.hpp"
#include "engine/browser.hpp"
#include "engine/linux/guarded_signal.hpp"

#include <cstdio>

namespace vz::components {
namespace {

// Android's flag for a display meant for presentations; the page sees it on every secondary one.
constexpr int kPresentationFlag = 8;

// The parameters are taken by value so that the coroutine owns them, and keeps the component
// alive, until the call has finished.
asio::awaitable<Value> answer(std::shared_ptr<GtkPresentationDisplays> component,
                              std::string method, Value arguments) {
  co_return co_await component->handle(std::move(method), std::move(arguments));
}

// What tells a monitor apart across changes: its connector name where the system gives one.
std::string monitorKey(GdkMonitor* monitor) {
  if (const char* model = gdk_monitor_get_model(monitor); model != nullptr && *model != '\0') {
    return model;
  }
  // Without a model the key is the object's address, which identifies the monitor just as long as
  // this GdkMonitor exists.
  char pointer[32];
  std::snprintf(pointer, sizeof pointer, "monitor@%p", static_cast<void*>(monitor));
  return pointer;
}

// Joins the parts that are there: maker "Maker" and model "P24" give "Maker P24", the model alone
// gives "P24", and neither with id 2 gives "Display 2".
std::string monitorName(GdkMonitor* monitor, int id) {
  const char* manufacturer = gdk_monitor_get_manufacturer(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  std::string name;
  if (manufacturer != nullptr && *manufacturer != '\0') name = manufacturer;
  if (model != nullptr && *model != '\0') name += (name.empty() ? "" : " ") + std::string(model);
  if (name.empty()) name = "Display " + std::to_string(id);
  return name;
}

}  // namespace

std::shared_ptr<GtkPresentationDisplays> GtkPresentationDisplays::registerComponent(
    GdkDisplay* display) {
  auto component = std::make_shared<GtkPresentationDisplays>(display);
  channels().setMethodHandler(channel_names::kPresentationDisplays,
                              [component](const std::string& method, const Value& arguments) {
                                return answer(component, method, arguments);
                              });
  channels().setStreamHandler(channel_names::kPresentationDisplayEvents,
                              [component](EventSink sink) { return component->listen(std::move(sink)); });
  return component;
}

// Holds its own reference on the display until the destructor. The signals carry a plain pointer
// to this object, so they must be disconnected before it goes.
GtkPresentationDisplays::GtkPresentationDisplays(GdkDisplay* display)
    : display_(GDK_DISPLAY(g_object_ref(display))) {
  g_signal_connect(display_, "monitor-added", G_CALLBACK(&GtkPresentationDisplays::onMonitorAdded),
                   this);
  g_signal_connect(display_, "monitor-removed",
                   G_CALLBACK(&GtkPresentationDisplays::onMonitorRemoved), this);
}

GtkPresentationDisplays::~GtkPresentationDisplays() {
  // Disconnected first, so no monitor signal can reach a half-destroyed component; the windows
  // then go while the display is still referenced.
  g_signal_handlers_disconnect_by_data(display_, this);
  windows_.clear();
  g_object_unref(display_);
}

asio::awaitable<Value> GtkPresentationDisplays::handle(std::string method, Value arguments) {
  if (method == "listDisplay") co_return listDisplay();
  if (method == "showPresentation") co_return co_await showPresentation(arguments);
  if (method == "transferDataToPresentation") co_return transferDataToPresentation(arguments);
  throw MissingImplementation(method, channel_names::kPresentationDisplays);
}

std::function<void()> GtkPresentationDisplays::listen(EventSink sink) {
  int id = nextListener_++;
  listeners_[id] = std::move(sink);
  // The cancel function may outlive the component, and then does nothing. It erases by id, so
  // cancelling twice is harmless and never removes another listener.
  std::weak_ptr<GtkPresentationDisplays> self = shared_from_this();
  return [self, id] {
    if (auto component = self.lock()) component->listeners_.erase(id);
  };
}

const PresentationWindow* GtkPresentationDisplays::windowFor(int id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.get();
}

// GDK may name no primary monitor; the first in its list then takes that role, and with it id 0.
// Null means that no monitor is connected.
GdkMonitor* GtkPresentationDisplays::primaryMonitor() const {
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display_)) return primary;
  return gdk_display_get_n_monitors(display_) > 0 ? gdk_display_get_monitor(display_, 0) : nullptr;
}

int GtkPresentationDisplays::idOf(GdkMonitor* monitor) {
  if (monitor == primaryMonitor()) return 0;
  // A known key keeps its number: secondaries seen first and second get 1 and 2, and the first
  // gets 1 again when it returns with the same key. While a monitor is primary it answers 0, but
  // any entry it has here stays.
  auto [it, added] = ids_.try_emplace(monitorKey(monitor), nextId_);
  if (added) ++nextId_;
  return it->second;
}

// The search numbers new monitors as it goes, so id 1 can be found even when listDisplay was never
// called: with a primary present, the first secondary met becomes 1.
GdkMonitor* GtkPresentationDisplays::monitorWithId(int id) {
  for (int i = 0; i < gdk_display_get_n_monitors(display_); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display_, i);
    if (idOf(monitor) == id) return monitor;
  }
  return nullptr;
}

Value GtkPresentationDisplays::listDisplay() {
  // The main display first, then the others in the system's order.
  Value displays = Value::array();
  GdkMonitor* primary = primaryMonitor();
  auto describe = [&](GdkMonitor* monitor) {
    int id = idOf(monitor);
    Value display = Value::object();
    display["displayId"] = id;
    display["flags"] = id == 0 ? 0 : kPresentationFlag;
    display["rotation"] = 0;
    display["name"] = monitorName(monitor, id);
    displays.push_back(std::move(display));
  };
  if (primary != nullptr) describe(primary);
  for (int i = 0; i < gdk_display_get_n_monitors(display_); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display_, i);
    if (monitor != primary) describe(monitor);
  }
  // The answer is the list as JSON text, not as a structured value.
  return encodeJson(displays);
}

asio::awaitable<Value> GtkPresentationDisplays::showPresentation(Value arguments) {
  int id = integerArgument(arguments, "showPresentation", "displayId");
  std::string url = textArgument(arguments, "showPresentation", "url");
  GdkMonitor* monitor = monitorWithId(id);
  if (monitor == nullptr) co_return false;
  // Created on the first presentation and then shared by all windows.
  if (!environment_) {
    // The same browser data as the main page: a login there is a login here.
    environment_ = co_await browserPlatform().createEnvironment("user_data");
    monitor = monitorWithId(id);  // monitors may have changed while waiting
    if (monitor == nullptr) co_return false;
  }
  auto& window = windows_[id];
  // An id can pass to another monitor: when the primary changes, 0 means a different one. A
  // PresentationWindow stays bound to the monitor it was built with, so it is replaced, not moved.
  if (window && window->monitor() != monitor) window.reset();
  if (!window) {
    // The component owns the window, so a strong pointer in the window's callback would form a
    // cycle.
    std::weak_ptr<GtkPresentationDisplays> self = shared_from_this();
    window = std::make_unique<PresentationWindow>(monitor, environment_, [self] {
      auto component = self.lock();
      return component ? component->lastData_ : std::nullopt;
    });
  }
  window->show(url);
  co_return true;
}

Value GtkPresentationDisplays::transferDataToPresentation(const Value& arguments) {
  std::string data = textForm(arguments);
  // Stored even when no window is open; a window opened later picks it up after its first load.
  // The answer is true either way.
  lastData_ = data;
  for (auto& [id, window] : windows_) window->deliver(data);
  return true;
}

void GtkPresentationDisplays::notifyListeners() {
  Value count = gdk_display_get_n_monitors(display_);
  // A copy: a listener may cancel itself (or others) while being told.
  auto listeners = listeners_;
  for (auto& [id, sink] : listeners) {
    // Checked against the live map on each turn, so a listener cancelled by an earlier one in this
    // round is not called from the copy.
    if (!listeners_.count(id) || !sink.event) continue;
    invokeGuarded([&] { sink.event(count); });
  }
}

void GtkPresentationDisplays::onMonitorAdded(GdkDisplay*, GdkMonitor*, gpointer self) {
  gtk::guardedSignal([&] {
    static_cast<GtkPresentationDisplays*>(self)->notifyListeners();
  });
}

void GtkPresentationDisplays::onMonitorRemoved(GdkDisplay*, GdkMonitor* monitor, gpointer self) {
  gtk::guardedSignal([&] {
    auto* component = static_cast<GtkPresentationDisplays*>(self);
    for (auto it = component->windows_.begin(); it != component->windows_.end();) {
      // Compared by monitor object and not by id, since idOf can answer differently once the
      // monitor list has changed. The window holds a reference on its monitor, so this address
      // cannot meanwhile belong to another one.
      if (it->second->monitor() == monitor) {
        it = component->windows_.erase(it);
      } else {
        ++it;
      }
    }
    component->notifyListeners();
  });
}

}  // namespace vz::components
