/*
 * Carries out the window calls of a channel on one GtkWindow. The channel handler shares ownership
 * of the shell, and each call passes through answer() into handle(), which picks the action by
 * method name. The window itself is not owned: a GObject weak pointer turns window_ to null when
 * it goes away, and later calls then throw "no_window". setSize leaves its size in requestedSize_
 * for center() to use.
 */
#include "components/window_shell/linux/gtk_window_shell.hpp"

#include "channels/channel_names.hpp"
#include "components/method_arguments.hpp"
#include "engine/channels.hpp"

#include <cmath>
#include <memory>

namespace vz::components {
namespace {

// Takes copies because the coroutine can outlive the handler call whose references it was given;
// the shared pointer keeps the shell alive as well.
asio::awaitable<Value> answer(std::shared_ptr<GtkWindowShell> shell, std::string method,
                              Value arguments) {
  co_return shell->handle(method, arguments);
}

// The finite check is needed for NaN, which passes both comparisons. Checking the range before
// rounding keeps the result within int; 799.5 becomes 800.
int logicalPixels(const Value& arguments, const std::string& method, const std::string& key) {
  double value = numberArgument(arguments, method, key);
  if (!std::isfinite(value) || value < 0 || value > 100000) {
    throw PlatformException("bad_arguments", method + " needs a size between 0 and 100000");
  }
  return static_cast<int>(std::lround(value));
}

// An unrealised window has no GdkWindow, so its position is tried next and the primary monitor
// last. The result can still be null.
GdkMonitor* monitorOf(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window)); gdkWindow != nullptr) {
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdkWindow)) return monitor;
  }
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y)) return monitor;
  return gdk_display_get_primary_monitor(display);
}

}  // namespace

void GtkWindowShell::registerComponent(GtkWindow* window) {
  auto shell = std::make_shared<GtkWindowShell>(window);
  channels().setMethodHandler(channel_names::kWindowShell,
                              [shell](const std::string& method, const Value& arguments) {
                                return answer(shell, method, arguments);
                              });
}

GtkWindowShell::GtkWindowShell(GtkWindow* window) : window_(window) {
  // GObject writes null to this address later, so the shell must stay where it is in memory.
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

GtkWindowShell::~GtkWindowShell() {
  if (window_ != nullptr) {
    // Otherwise GObject would write into freed memory when the window goes. A null window_ means
    // the registration has already been used up.
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
}

Value GtkWindowShell::handle(const std::string& method, const Value& arguments) {
  if (window_ == nullptr) throw PlatformException("no_window", "The window is closed");
  if (method == "setMinimumSize") {
    GdkGeometry geometry{};
    geometry.min_width = logicalPixels(arguments, method, "width");
    geometry.min_height = logicalPixels(arguments, method, "height");
    // Only the minimum size is flagged, so GTK ignores the geometry's other, zeroed fields.
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    return nullptr;
  }
  if (method == "setSize") {
    int width = logicalPixels(arguments, method, "width");
    int height = logicalPixels(arguments, method, "height");
    // GTK applies a resize later, so center() called right after would read the old size. Zero is
    // a valid argument here, but gtk_window_resize() needs at least 1.
    requestedSize_ = std::make_pair(width, height);
    // While maximised the size is the one the window returns to on restore.
    gtk_window_resize(window_, std::max(width, 1), std::max(height, 1));
    return nullptr;
  }
  if (method == "center") {
    center();
    return nullptr;
  }
  if (method == "show") {
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
    return nullptr;
  }
  if (method == "maximizeOrRestore") {
    // Both calls only ask the window manager, so isMaximized may give the old state for a moment
    // afterwards.
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
    return nullptr;
  }
  if (method == "isMaximized") return static_cast<bool>(gtk_window_is_maximized(window_));
  throw MissingImplementation(method, channel_names::kWindowShell);
}

void GtkWindowShell::center() {
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  if (requestedSize_) std::tie(width, height) = *requestedSize_;
  GdkMonitor* monitor = monitorOf(window_);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // For a work area of 1920x1040 at (1920, 0), an 800x600 window goes to (2480, 220). A window
  // larger than the area gets offset 0, which keeps its top left corner in view.
  gtk_window_move(window_, area.x + std::max(0, (area.width - width) / 2),
                  area.y + std::max(0, (area.height - height) / 2));
}

}  // namespace vz::components
