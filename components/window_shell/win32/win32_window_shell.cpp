/*
 * Two paths meet in one shared object: channel calls go through `handle`, window messages through
 * `handleTopLevelMessage`. Calls leave state that later messages read: `minimumSize_` answers
 * Windows when it asks for the tracking limits, and `shownByModule_` ends the hiding at startup.
 * Sizes arrive in logical pixels and are scaled with the window's current DPI at each use, so the
 * stored minimum stays right when the window moves to a monitor with another DPI. Sizing or
 * centring a maximised window changes the placement it restores to, not what is on screen.
 */
#include "components/window_shell/win32/win32_window_shell.hpp"

#include "channels/channel_names.hpp"
#include "components/method_arguments.hpp"
#include "engine/channels.hpp"
#include "engine/trace.hpp"
#include "engine/win32/dpi.hpp"

#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vz::components {
namespace {

// The strip along the top edge that moves the window (it has no title bar to drag).
constexpr int kMoveStripHeight = 8;  // logical pixels

// One set of options for the process, with both flags off until `configure` replaces them. The
// message handler reads them afresh for each message.
WindowShellOptions& options() {
  static WindowShellOptions o;
  return o;
}

// Everything is taken by value so that it lives in the coroutine's frame: the handler's own
// references may be gone by the time the task runs.
asio::awaitable<Value> answer(std::shared_ptr<Win32WindowShell> shell, std::string method,
                              Value arguments) {
  co_return shell->handle(method, arguments);
}

int logicalPixels(const Value& arguments, const std::string& method, const std::string& key) {
  double value = numberArgument(arguments, method, key);
  // NaN compares false with both limits, so only the isfinite test stops it. The range also keeps
  // lround's result within int; 800.5 becomes 801.
  if (!std::isfinite(value) || value < 0 || value > 100000) {
    throw PlatformException("bad_arguments", method + " needs a size between 0 and 100000");
  }
  return static_cast<int>(std::lround(value));
}

// The thickness of the sizing border Windows would draw around the window, in its DPI.
int resizeBorder(HWND window) {
  const unsigned dpi = win32::dpiForWindow(window);
  return win32::systemMetricForDpi(SM_CXSIZEFRAME, dpi) + win32::systemMetricForDpi(SM_CXPADDEDBORDER, dpi);
}

bool resizable(HWND window) {
  // A maximised window keeps WS_THICKFRAME, so the style alone would offer sizing edges on it.
  return (::GetWindowLongW(window, GWL_STYLE) & WS_THICKFRAME) != 0 && !::IsZoomed(window);
}

// A maximised window's position in workspace coordinates (the ones of its normal placement).
RECT toWorkspace(HWND window, RECT screen) {
  // Workspace coordinates start at the work area's corner, screen coordinates at the monitor's.
  // With a 40 pixel taskbar along the top, rcWork.top - rcMonitor.top is 40 and a screen y of 140
  // becomes 100.
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
  ::OffsetRect(&screen, -(info.rcWork.left - info.rcMonitor.left), -(info.rcWork.top - info.rcMonitor.top));
  return screen;
}

}  // namespace

void Win32WindowShell::configure(WindowShellOptions o) { options() = o; }

void Win32WindowShell::registerWithRegistrar(win32::ComponentRegistrar& registrar) {
  // Both callbacks hold the shared pointer, so the shell lives as long as either of them is
  // registered.
  auto shell = std::make_shared<Win32WindowShell>(registrar.viewWindow());
  channels().setMethodHandler(channel_names::kWindowShell,
                              [shell](const std::string& method, const Value& arguments) {
                                return answer(shell, method, arguments);
                              });
  registrar.addTopLevelWindowProcDelegate(
      [shell](HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        return shell->handleTopLevelMessage(window, message, wparam, lparam);
      });
}

HWND Win32WindowShell::window() const { return win32::topLevelWindowOf(view_); }

Value Win32WindowShell::handle(const std::string& method, const Value& arguments) {
  HWND top = window();
  if (top == nullptr) throw PlatformException("no_window", "The window is closed");
  if (method == "setMinimumSize") {
    int width = logicalPixels(arguments, method, "width");
    int height = logicalPixels(arguments, method, "height");
    minimumSize_ = SIZE{width, height};
    trace("window minimum size " + std::to_string(width) + "x" + std::to_string(height));
    // A window already smaller grows to the minimum now.
    RECT frame{};
    ::GetWindowRect(top, &frame);
    const double scale = win32::scaleFactorOf(win32::dpiForWindow(top));
    int minWidth = win32::scaleToPixels(width, scale), minHeight = win32::scaleToPixels(height, scale);
    // Each dimension grows on its own. A minimum of 800x600 at scale 1.5 is 1200x900 pixels, so a
    // window of 1000x950 becomes 1200x950.
    if (!::IsZoomed(top) && (frame.right - frame.left < minWidth || frame.bottom - frame.top < minHeight)) {
      ::SetWindowPos(top, nullptr, 0, 0, std::max<int>(frame.right - frame.left, minWidth),
                     std::max<int>(frame.bottom - frame.top, minHeight),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return nullptr;
  }
  if (method == "setSize") {
    int width = logicalPixels(arguments, method, "width");
    int height = logicalPixels(arguments, method, "height");
    setFrameSize(width, height);
    trace("window size " + std::to_string(width) + "x" + std::to_string(height));
    return nullptr;
  }
  if (method == "center") {
    center();
    return nullptr;
  }
  if (method == "show") {
    // Must be set before ShowWindow: that call sends WM_WINDOWPOSCHANGING before it returns, and
    // the handler would still strip the show flag and leave the window hidden.
    shownByModule_ = true;
    ::ShowWindow(top, SW_SHOW);
    trace("window shown");
    return nullptr;
  }
  if (method == "maximizeOrRestore") {
    if (::IsZoomed(top)) {
      ::ShowWindow(top, SW_RESTORE);
      trace("window restored");
    } else {
      ::ShowWindow(top, SW_MAXIMIZE);
      trace("window maximised");
    }
    return nullptr;
  }
  if (method == "isMaximized") return static_cast<bool>(::IsZoomed(top));
  throw MissingImplementation(method, channel_names::kWindowShell);
}

void Win32WindowShell::setFrameSize(int width, int height) {
  HWND top = window();
  const double scale = win32::scaleFactorOf(win32::dpiForWindow(top));
  // A requested size of 0 passes the argument check, so the pixel size is held at 1 or more.
  const int w = std::max(win32::scaleToPixels(width, scale), 1);
  const int h = std::max(win32::scaleToPixels(height, scale), 1);
  if (::IsZoomed(top)) {
    // While maximised the size is the one the window returns to on restore.
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    ::GetWindowPlacement(top, &placement);
    // Only the right and bottom edges are rewritten, which keeps the top left corner of the
    // restored window where it was.
    placement.rcNormalPosition.right = placement.rcNormalPosition.left + w;
    placement.rcNormalPosition.bottom = placement.rcNormalPosition.top + h;
    ::SetWindowPlacement(top, &placement);
    return;
  }
  ::SetWindowPos(top, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32WindowShell::center() {
  HWND top = window();
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!::GetMonitorInfoW(::MonitorFromWindow(top, MONITOR_DEFAULTTONEAREST), &monitor)) return;
  const RECT& work = monitor.rcWork;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  ::GetWindowPlacement(top, &placement);
  RECT frame{};
  if (::IsZoomed(top)) {
    // Only the width and height of this rectangle are used, so it doesn't matter that it is in
    // workspace coordinates while the other branch yields screen coordinates.
    frame = placement.rcNormalPosition;
  } else {
    ::GetWindowRect(top, &frame);
  }
  const LONG width = frame.right - frame.left, height = frame.bottom - frame.top;
  // A work area 1920 wide and a window 1200 wide give an offset of 360. For a window of 2000 the
  // half difference is -40; the clamp makes it 0, so the left edge stays on screen and the excess
  // runs off to the right.
  const LONG left = work.left + std::max<LONG>(0, (work.right - work.left - width) / 2);
  const LONG top_ = work.top + std::max<LONG>(0, (work.bottom - work.top - height) / 2);
  trace("window centred at " + std::to_string(left) + "," + std::to_string(top_));
  if (::IsZoomed(top)) {
    placement.rcNormalPosition = toWorkspace(top, RECT{left, top_, left + width, top_ + height});
    ::SetWindowPlacement(top, &placement);
    return;
  }
  ::SetWindowPos(top, nullptr, left, top_, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::optional<LRESULT> Win32WindowShell::hitTest(HWND window, LPARAM lparam) const {
  // Without sizing edges there is no move strip either: the whole window, maximised or fixed in
  // size, counts as content.
  if (!resizable(window)) return HTCLIENT;
  // The macros keep the sign: on a monitor left of or above the primary one the screen coordinates
  // are negative.
  POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  RECT frame{};
  ::GetWindowRect(window, &frame);
  const int border = resizeBorder(window);
  // The frame's right and bottom are exclusive. With a border of 8 and a frame from 100 to 900,
  // the left edge takes x 100 to 107 and the right edge 892 to 899.
  const bool left = point.x < frame.left + border, right = point.x >= frame.right - border;
  const bool top = point.y < frame.top + border, bottom = point.y >= frame.bottom - border;
  // Corners come before edges, since a point in a corner also satisfies both of its edge tests.
  if (top && left) return HTTOPLEFT;
  if (top && right) return HTTOPRIGHT;
  if (bottom && left) return HTBOTTOMLEFT;
  if (bottom && right) return HTBOTTOMRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  const double scale = win32::scaleFactorOf(win32::dpiForWindow(window));
  // The strip begins below the top sizing border. With a border of 8 pixels and scale 1.5 it is 12
  // pixels high and covers offsets 8 to 19 from the top.
  if (point.y < frame.top + border + win32::scaleToPixels(kMoveStripHeight, scale)) return HTCAPTION;
  return HTCLIENT;
}

std::optional<LRESULT> Win32WindowShell::handleTopLevelMessage(HWND window, UINT message,
                                                               WPARAM wparam, LPARAM lparam) {
  // These messages are handled with or without the custom frame; those of the second switch only
  // with it. An empty result means the message is not answered here.
  switch (message) {
    case WM_GETMINMAXINFO:
      if (minimumSize_) {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        const double scale = win32::scaleFactorOf(win32::dpiForWindow(window));
        info->ptMinTrackSize.x = win32::scaleToPixels(minimumSize_->cx, scale);
        info->ptMinTrackSize.y = win32::scaleToPixels(minimumSize_->cy, scale);
        return 0;
      }
      return std::nullopt;
    case WM_WINDOWPOSCHANGING:
      if (options().hideAtStartup && !shownByModule_) {
        // Only the show flag is removed, so a move or resize in the same request still takes
        // effect.
        reinterpret_cast<WINDOWPOS*>(lparam)->flags &= ~SWP_SHOWWINDOW;
      }
      return std::nullopt;
    case WM_SHOWWINDOW:
      // The frame was computed with a title bar when the window was created: recompute it once,
      // before the window first appears.
      if (options().customFrame && wparam && !frameApplied_) {
        // SWP_FRAMECHANGED makes Windows send WM_NCCALCSIZE, which the second switch answers with
        // the frameless client area.
        frameApplied_ = true;
        ::SetWindowPos(window, nullptr, 0, 0, 0, 0,
                       SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return std::nullopt;
    default:
      break;
  }
  if (!options().customFrame) return std::nullopt;
  switch (message) {
    case WM_NCCALCSIZE:
      // With a zero wparam, lparam points to a single RECT, not to NCCALCSIZE_PARAMS, so the code
      // below must not read it.
      if (!wparam) return std::nullopt;
      if (::IsZoomed(window)) {
        // A maximised window reaches past the monitor by its border: keep the content on screen.
        auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
        const int border = resizeBorder(window);
        ::InflateRect(&params->rgrc[0], -border, -border);
      }
      return 0;  // the client area is the whole window: no title bar, no drawn border
    case WM_NCHITTEST:
      return hitTest(window, lparam);
    case WM_NCACTIVATE:
      // Keeps Windows from painting the old title bar over the content on (de)activation.
      return ::DefWindowProcW(window, WM_NCACTIVATE, wparam, -1);
    default:
      return std::nullopt;
  }
}

}  // namespace vz::components
