/*
 * Answers channel calls by asking GTK to put the window into full screen or back, and keeps a flag
 * that changes only when a window-state event arrives. A setFullScreen call therefore returns
 * before the desktop has acted, and isFullScreen tells what the last event said. The channel
 * handler owns the component; the window is borrowed and may go first.
 */
#include "components/fullscreen_window/linux/gtk_fullscreen_window.hpp"

#include "channels/channel_names.hpp"
#include "components/method_arguments.hpp"
#include "engine/channels.hpp"

#include <asio/awaitable.hpp>

#include <memory>

namespace vz::components {
namespace {

// The component is taken by value, so the coroutine's frame keeps it alive until the answer is
// there.
asio::awaitable<Value> answer(std::shared_ptr<GtkFullScreenWindow> component, std::string method,
                              Value arguments) {
  co_return component->handle(method, arguments);
}

}  // namespace

void GtkFullScreenWindow::registerComponent(GtkWindow* window) {
  auto component = std::make_shared<GtkFullScreenWindow>(window);
  channels().setMethodHandler(channel_names::kFullScreenWindow,
                              [component](const std::string& method, const Value& arguments) {
                                return answer(component, method, arguments);
                              });
}

GtkFullScreenWindow::GtkFullScreenWindow(GtkWindow* window) : window_(window) {
  // GObject writes null through this address when the window goes, so the member must not move;
  // the deleted copy operations see to that.
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkFullScreenWindow::onStateChanged),
                   this);
}

GtkFullScreenWindow::~GtkFullScreenWindow() {
  // A window that is gone took its handlers along. Otherwise both ties must be cut, or the window
  // would later call or write into freed memory.
  if (window_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(window_, this);
  g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

gboolean GtkFullScreenWindow::onStateChanged(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  // The mask holds every current state, so only the full-screen bit is tested.
  static_cast<GtkFullScreenWindow*>(self)->fullScreen_ =
      (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // FALSE lets the window's other handlers see the event too.
  return FALSE;
}

Value GtkFullScreenWindow::handle(const std::string& method, const Value& arguments) {
  if (window_ == nullptr) throw PlatformException("no_window", "The window is closed");
  if (method == "setFullScreen") {
    if (boolArgument(arguments, method, "fullScreen")) {
      gtk_window_fullscreen(window_);
    } else {
      gtk_window_unfullscreen(window_);
    }
    return nullptr;
  }
  if (method == "isFullScreen") return fullScreen_;
  throw MissingImplementation(method, channel_names::kFullScreenWindow);
}

}  // namespace vz::components
