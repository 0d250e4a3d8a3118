#include "host/win32/win32_window.hpp"

#include "engine/win32/dpi.hpp"
#include "host/win32/resource.h"
#include "host/win32/theme.hpp"

namespace vz::host {
namespace {

constexpr wchar_t kWindowClass[] = L"VavederezoHostWindow";

// Window objects alive in the process; the class goes when the last one does.
int& liveWindows() {
  static int count = 0;
  return count;
}

bool& classRegistered() {
  static bool registered = false;
  return registered;
}

// Scales the title bar and borders with the monitor on Windows 10 1607 before per-monitor v2;
// looked up by name, so older systems simply go without.
void enableNonClientDpiScaling(HWND window) {
  HMODULE user32 = ::LoadLibraryW(L"User32.dll");
  if (user32 == nullptr) return;
  using EnableNonClientDpiScalingFunction = BOOL(WINAPI*)(HWND);
  auto enable = reinterpret_cast<EnableNonClientDpiScalingFunction>(
      reinterpret_cast<void*>(::GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (enable != nullptr) enable(window);
  ::FreeLibrary(user32);
}

}  // namespace

Win32Window::Win32Window() { ++liveWindows(); }

Win32Window::~Win32Window() {
  --liveWindows();
  destroy();
}

void Win32Window::registerWindowClass() {
  if (classRegistered()) return;
  WNDCLASSW windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APP_ICON));
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWindowClass;
  windowClass.lpszMenuName = nullptr;
  windowClass.hbrBackground = nullptr;
  windowClass.lpfnWndProc = &Win32Window::windowProcedure;
  ::RegisterClassW(&windowClass);
  classRegistered() = true;
}

void Win32Window::unregisterWindowClass() {
  ::UnregisterClassW(kWindowClass, nullptr);
  classRegistered() = false;
}

RECT Win32Window::scaledFrame(const Point& origin, const Size& size, unsigned dpi) {
  const double scale = win32::scaleFactorOf(dpi);
  const int x = win32::scaleToPixels(origin.x, scale), y = win32::scaleToPixels(origin.y, scale);
  return RECT{x, y, x + win32::scaleToPixels(size.width, scale), y + win32::scaleToPixels(size.height, scale)};
}

bool Win32Window::create(const std::wstring& title, const Point& origin, const Size& size) {
  destroy();
  registerWindowClass();

  const RECT frame = scaledFrame(origin, size, win32::dpiNearestTo(POINT{origin.x, origin.y}));
  HWND window = ::CreateWindowW(kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, frame.left, frame.top,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                ::GetModuleHandleW(nullptr), this);
  if (window == nullptr) return false;
  applyTheme(window);
  return onCreate();
}

bool Win32Window::show() { return ::ShowWindow(window_, SW_SHOWNORMAL); }

LRESULT CALLBACK Win32Window::windowProcedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32Window*>(create->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    enableNonClientDpiScaling(window);
    self->window_ = window;
  } else if (auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
    return self->messageHandler(window, message, wparam, lparam);
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  switch (message) {
    case WM_DESTROY:
      window_ = nullptr;
      destroy();
      if (quitOnClose_) ::PostQuitMessage(0);
      return 0;
    case WM_DPICHANGED: {
      auto* suggested = reinterpret_cast<RECT*>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE: {
      RECT client = clientArea();
      if (childContent_ != nullptr) {
        ::MoveWindow(childContent_, client.left, client.top, client.right - client.left,
                     client.bottom - client.top, TRUE);
      }
      return 0;
    }
    case WM_ACTIVATE:
      if (childContent_ != nullptr) ::SetFocus(childContent_);
      return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
      applyTheme(window);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

void Win32Window::destroy() {
  onDestroy();
  if (window_ != nullptr) {
    ::DestroyWindow(window_);
    window_ = nullptr;
  }
  if (liveWindows() == 0) unregisterWindowClass();
}

void Win32Window::setChildContent(HWND content) {
  childContent_ = content;
  ::SetParent(content, window_);
  RECT frame = clientArea();
  ::MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
  ::SetFocus(childContent_);
}

RECT Win32Window::clientArea() const {
  RECT frame{};
  ::GetClientRect(window_, &frame);
  return frame;
}

bool Win32Window::onCreate() { return true; }

void Win32Window::onDestroy() {}

}  // namespace vz::host
