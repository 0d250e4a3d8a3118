/*
 * Turns the top-level window into a frameless popup over its monitor, and gives it back its former
 * style and placement on leaving. The saved look doubles as the mode flag: entering fills it,
 * leaving empties it, and isFullScreen reports whether it is there. The top-level window is looked
 * up from the view on each call, not kept.
 */
#include "components/fullscreen_window/win32/win32_fullscreen_window.hpp"

#include "channels/channel_names.hpp"
#include "components/method_arguments.hpp"
#include "engine/channels.hpp"

#include <asio/awaitable.hpp>

#include <memory>

namespace vz::components {
namespace {

asio::awaitable<Value> answer(std::shared_ptr<Win32FullScreenWindow> component, std::string method,
                              Value arguments) {
  co_return component->handle(method, arguments);
}

}  // namespace

void Win32FullScreenWindow::registerWithRegistrar(win32::ComponentRegistrar& registrar) {
  auto component = std::make_shared<Win32FullScreenWindow>(registrar.viewWindow());
  channels().setMethodHandler(channel_names::kFullScreenWindow,
                              [component](const std::string& method, const Value& arguments) {
                                return answer(component, method, arguments);
                              });
}

HWND Win32FullScreenWindow::window() const { return win32::topLevelWindowOf(view_); }

Value Win32FullScreenWindow::handle(const std::string& method, const Value& arguments) {
  HWND top = window();
  if (top == nullptr) throw PlatformException("no_window", "The window is closed");
  if (method == "setFullScreen") {
    if (boolArgument(arguments, method, "fullScreen")) {
      enter(top);
    } else {
      leave(top);
    }
    return nullptr;
  }
  if (method == "isFullScreen") return saved_.has_value();
  throw MissingImplementation(method, channel_names::kFullScreenWindow);
}

// A second enter must change nothing: it would save the popup style as the look to return to.
void Win32FullScreenWindow::enter(HWND top) {
  if (saved_) return;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  // The nearest monitor is taken even when the window lies outside all of them. A failure throws
  // before anything is saved or changed.
  if (!::GetMonitorInfoW(::MonitorFromWindow(top, MONITOR_DEFAULTTONEAREST), &monitor)) {
    throw PlatformException("no_monitor", "The window's monitor cannot be read");
  }
  Saved saved;
  saved.style = ::GetWindowLongW(top, GWL_STYLE);
  saved.exStyle = ::GetWindowLongW(top, GWL_EXSTYLE);
  // Windows requires the length to be set before the placement is read.
  saved.placement.length = sizeof saved.placement;
  ::GetWindowPlacement(top, &saved.placement);
  saved_ = saved;
  // A popup exactly the monitor's size: Windows then hides the taskbar while it is in front.
  ::SetWindowLongW(top, GWL_STYLE, (saved.style & ~WS_OVERLAPPEDWINDOW) | WS_POPUP);
  // rcMonitor includes the taskbar's strip, and its origin need not be 0: a monitor from x 1920 to
  // 4480 gives x 1920 and width 2560.
  const RECT& area = monitor.rcMonitor;
  ::SetWindowPos(top, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_FRAMECHANGED | SWP_NOOWNERZORDER | SWP_SHOWWINDOW);
}

// Does nothing unless enter saved a look. The last SetWindowPos neither moves nor resizes: it
// makes Windows recompute the frame for the restored style.
void Win32FullScreenWindow::leave(HWND top) {
  if (!saved_) return;
  Saved saved = *saved_;
  saved_.reset();
  ::SetWindowLongW(top, GWL_STYLE, saved.style);
  ::SetWindowLongW(top, GWL_EXSTYLE, saved.exStyle);
  ::SetWindowPlacement(top, &saved.placement);
  ::SetWindowPos(top, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
}

}  // namespace vz::components
