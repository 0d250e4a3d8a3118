#include "engine/win32/win32_surface.hpp"

#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "engine/loading_indicator_wave.hpp"
#include "engine/trace.hpp"
#include "engine/win32/dpi.hpp"
#include "engine/win32/webview2_browser.hpp"

#include <asio/post.hpp>

#include <cmath>

namespace vz::win32 {
namespace {

constexpr wchar_t kViewWindowClass[] = L"VavederezoView";
constexpr UINT_PTR kAnimationTimer = 1;
// About 60 frames a second while the indicator moves.
constexpr UINT kAnimationFrameMs = 16;

COLORREF colorRef(Color color) {
  return RGB((color.rgb >> 16) & 0xFF, (color.rgb >> 8) & 0xFF, color.rgb & 0xFF);
}

void registerViewClass(HINSTANCE instance) {
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpfnWndProc = DefWindowProcW;  // replaced per window below
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kViewWindowClass;
  registered = ::RegisterClassExW(&windowClass) != 0;
}

}  // namespace

Win32Surface::Win32Surface(int width, int height) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  registerViewClass(instance);
  // A child of the message-only window until the host makes it the content of its window.
  window_ = ::CreateWindowExW(0, kViewWindowClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                              width, height, HWND_MESSAGE, nullptr, instance, nullptr);
  if (window_ == nullptr) return;
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32Surface::procedure));
}

Win32Surface::~Win32Surface() {
  close();
  if (buffer_ != nullptr) {
    ::SelectObject(buffer_, previousBitmap_);
    ::DeleteObject(bufferBitmap_);
    ::DeleteDC(buffer_);
  }
}

void Win32Surface::close() {
  if (window_ == nullptr) return;
  ::KillTimer(window_, kAnimationTimer);
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  ::DestroyWindow(window_);
  window_ = nullptr;
  animating_ = false;
  motion_.show(false, IndicatorMotion::Clock::now());
}

void Win32Surface::setBackground(Color color) {
  hasContent_ = true;
  background_ = color;
  scheduleFrame();
}

void Win32Surface::setLoadingIndicator(const LoadingIndicator* indicator) {
  hasContent_ = true;
  const bool was = indicator_.has_value();
  if (indicator != nullptr) {
    indicator_ = *indicator;
  } else {
    indicator_.reset();
  }
  if (was != indicator_.has_value()) trace(indicator_ ? "loading indicator shown" : "loading indicator hidden");
  updateAnimation();
  scheduleFrame();
}

void Win32Surface::setWebView(BrowserView* view) {
  // The browser's own window sits above the drawn surface, over the whole client area.
  hasContent_ = true;
  if (view != webView_) {
    if (auto* previous = dynamic_cast<WebView2BrowserView*>(webView_)) previous->setShown(false);
    webView_ = view;
    placeWebView();
    if (auto* current = dynamic_cast<WebView2BrowserView*>(webView_)) current->setShown(true);
  }
  scheduleFrame();
}

void Win32Surface::placeWebView() {
  auto* view = dynamic_cast<WebView2BrowserView*>(webView_);
  if (view == nullptr || window_ == nullptr) return;
  RECT client{};
  ::GetClientRect(window_, &client);
  view->place(window_, client);
}

void Win32Surface::afterNextFrame(std::function<void()> callback) {
  afterFrame_.push_back(std::move(callback));
  scheduleFrame();
}

void Win32Surface::scheduleFrame() {
  if (frameScheduled_) return;
  frameScheduled_ = true;
  // Several changes in one turn of the loop make one frame.
  asio::post(loop(), [self = shared_from_this()] {
    self->frameScheduled_ = false;
    self->drawFrame();
  });
}

void Win32Surface::updateAnimation() {
  if (window_ == nullptr) return;
  const auto now = IndicatorMotion::Clock::now();
  // A minimised window shows nothing: its indicator waits without a timer (the window's size
  // changes when it is minimised and restored, which comes back here) and starts afresh.
  motion_.show(indicator_.has_value() && !::IsIconic(::GetAncestor(window_, GA_ROOT)), now);
  const bool wanted = motion_.wanted(now);
  if (wanted && !animating_) {
    ::SetTimer(window_, kAnimationTimer, kAnimationFrameMs, nullptr);
  } else if (!wanted && animating_) {
    ::KillTimer(window_, kAnimationTimer);
  }
  animating_ = wanted;
}

void Win32Surface::touched() {
  if (!motion_.touched(IndicatorMotion::Clock::now()) || animating_) return;
  trace("loading indicator moving");
  updateAnimation();
}

SIZE Win32Surface::clientSize() const {
  RECT client{};
  ::GetClientRect(window_, &client);
  return SIZE{std::max<LONG>(client.right - client.left, 1), std::max<LONG>(client.bottom - client.top, 1)};
}

void Win32Surface::drawFrame() {
  if (window_ == nullptr) return;
  const auto [width, height] = clientSize();
  if (buffer_ == nullptr || bufferSize_.cx != width || bufferSize_.cy != height) {
    HDC screen = ::GetDC(window_);
    if (buffer_ == nullptr) {
      buffer_ = ::CreateCompatibleDC(screen);
    } else {
      ::SelectObject(buffer_, previousBitmap_);
      ::DeleteObject(bufferBitmap_);
    }
    bufferBitmap_ = ::CreateCompatibleBitmap(screen, width, height);
    previousBitmap_ = ::SelectObject(buffer_, bufferBitmap_);
    ::ReleaseDC(window_, screen);
    bufferSize_ = SIZE{width, height};
  }
  render(buffer_, width, height, RECT{0, 0, width, height});
  ::InvalidateRect(window_, nullptr, FALSE);

  // Frames before the module said what to show (a repaint the host asked for) are not its first.
  if (!hasContent_) return;
  auto callbacks = std::move(afterFrame_);
  afterFrame_.clear();
  for (auto& callback : callbacks) invokeGuarded(callback);
}

void Win32Surface::drawAnimationFrame() {
  const auto [width, height] = clientSize();
  // Before the first frame, or after a change of size the window has not drawn yet: a whole frame.
  if (buffer_ == nullptr || !indicator_ || bufferSize_.cx != width || bufferSize_.cy != height) {
    drawFrame();
    return;
  }
  // The rest of the window stays as it is: a whole frame 60 times a second would copy the whole
  // window to the screen each time.
  const RECT area = indicatorBounds(width, height);
  render(buffer_, width, height, area);
  ::InvalidateRect(window_, &area, FALSE);
}

RECT Win32Surface::indicatorBounds(int width, int height) const {
  const double scale = scaleFactorOf(dpiForWindow(window_));
  // The bars stay inside a square of the indicator's size around the centre; two pixels of margin
  // on each side take the rounding of their edges.
  const int size = static_cast<int>(std::ceil(indicator_->size * scale)) + 4;
  const int left = (width - size) / 2;
  const int top = (height - size) / 2;
  return RECT{left, top, left + size, top + size};
}

void Win32Surface::render(HDC target, int width, int height, const RECT& area) {
  HBRUSH background = ::CreateSolidBrush(colorRef(background_));
  ::FillRect(target, &area, background);
  ::DeleteObject(background);
  if (!indicator_) return;

  const double scale = scaleFactorOf(dpiForWindow(window_));
  const double seconds = animating_ ? motion_.seconds(IndicatorMotion::Clock::now()) : 0.0;
  HBRUSH dots = ::CreateSolidBrush(colorRef(indicator_->color));
  HGDIOBJ previousBrush = ::SelectObject(target, dots);
  HGDIOBJ previousPen = ::SelectObject(target, ::GetStockObject(NULL_PEN));
  for (const IndicatorBar& bar :
       loadingIndicatorBars(indicator_->size * scale, width, height, seconds)) {
    const int left = static_cast<int>(std::lround(bar.x));
    const int top = static_cast<int>(std::lround(bar.y));
    const int right = static_cast<int>(std::lround(bar.x + bar.width));
    const int bottom = static_cast<int>(std::lround(bar.y + bar.height));
    const int round = static_cast<int>(std::lround(bar.width));
    // A null pen draws no outline, so the shape ends one pixel short: widen by one.
    ::RoundRect(target, left, top, right + 1, bottom + 1, round, round);
  }
  ::SelectObject(target, previousPen);
  ::SelectObject(target, previousBrush);
  ::DeleteObject(dots);
}

LRESULT CALLBACK Win32Surface::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Win32Surface*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT Win32Surface::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC target = ::BeginPaint(window_, &paint);
      if (buffer_ == nullptr) drawFrame();
      if (buffer_ != nullptr) {
        // Only what was invalidated: during the animation, the indicator's square.
        const RECT& dirty = paint.rcPaint;
        ::BitBlt(target, dirty.left, dirty.top, dirty.right - dirty.left, dirty.bottom - dirty.top, buffer_,
                 dirty.left, dirty.top, SRCCOPY);
      }
      ::EndPaint(window_, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the frame covers everything
    case WM_SIZE:
      placeWebView();
      updateAnimation();
      drawFrame();
      return 0;
    case WM_SETFOCUS:
      // The keyboard goes on to the page.
      if (auto* view = dynamic_cast<WebView2BrowserView*>(webView_)) view->focus();
      return 0;
    case WM_TIMER:
      if (wparam == kAnimationTimer) {
        if (!motion_.moving(IndicatorMotion::Clock::now())) {
          // Its time is up: the still frame, then no timer until someone touches the window.
          updateAnimation();
          trace("loading indicator at rest");
        }
        // Nothing to animate while the window is hidden or minimised.
        if (::IsWindowVisible(window_) && !::IsIconic(::GetAncestor(window_, GA_ROOT))) drawAnimationFrame();
        return 0;
      }
      break;
    case WM_MOUSEMOVE:
      // Windows repeats the last position when windows change under a pointer that stood still.
      if (lparam == lastPointer_) break;
      lastPointer_ = lparam;
      touched();
      break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_KEYDOWN:
      // Touch reaches the window as mouse messages too.
      touched();
      break;
    case WM_NCHITTEST: {
      // The window's frame areas (its edges for resizing, its strip for moving) lie over the view:
      // where the top-level window claims a point for its frame, the view lets it through.
      HWND root = ::GetAncestor(window_, GA_ROOT);
      if (root != nullptr && root != window_) {
        LRESULT hit = ::SendMessageW(root, WM_NCHITTEST, wparam, lparam);
        if (hit != HTCLIENT && hit != HTNOWHERE && hit != HTTRANSPARENT) return HTTRANSPARENT;
      }
      return HTCLIENT;
    }
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace vz::win32
