/*
 * Creates a popup window over the given rectangle, hosts a WebView2 view in it and keeps the
 * page's address, size and data in step with what the owner asks for. The constructor starts the
 * view with the first address, but the controller arrives later through onCreated. Until then
 * show() only records the address and deliver() drops its text. Callbacks, loads and the delayed
 * retry all go through lifetime_, which the destructor ends first.
 */
#include "components/presentation_displays/win32/win32_presentation_window.hpp"

#include "components/presentation_displays/presentation_page.hpp"
#include "engine/async/spawn.hpp"
#include "engine/win32/webview2_browser.hpp"
#include "engine/win32/win32_browser_platform.hpp"

#include <stdexcept>

namespace vz::components {
namespace {

constexpr wchar_t kWindowClass[] = L"VavederezoCustomerDisplay";

// The flag is set only on success, so the next window tries a failed registration again. The
// failure itself surfaces when the constructor cannot create its window.
void registerWindowClass(HINSTANCE instance, WNDPROC procedure) {
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
  windowClass.lpszClassName = kWindowClass;
  registered = ::RegisterClassExW(&windowClass) != 0;
}

// Both parameters are taken by value: the coroutine keeps the controller and the address while it
// waits, even if show() changes url_ meanwhile.
asio::awaitable<void> loadInto(std::shared_ptr<BrowserController> controller, std::string url) {
  co_await controller->loadUrl(url);
}

}  // namespace

Win32PresentationWindow::Win32PresentationWindow(std::wstring device, RECT area,
                                                 std::shared_ptr<BrowserEnvironment> environment,
                                                 const std::string& url,
                                                 std::function<std::optional<std::string>()> currentData)
    : device_(std::move(device)), url_(url), loadedByView_(url), currentData_(std::move(currentData)) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  registerWindowClass(instance, &Win32PresentationWindow::procedure);
  // A tool window stays off the taskbar; closing it is the shell's business, not the customer's.
  window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"Vavederezo customer display",
                              WS_POPUP | WS_CLIPCHILDREN, area.left, area.top, area.right - area.left,
                              area.bottom - area.top, nullptr, nullptr, instance, nullptr);
  if (window_ == nullptr) throw std::runtime_error("The customer display's window could not be created");
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

  BrowserCallbacks callbacks = presentationCallbacks(
      lifetime_.bind([this] {
        // Asked for at the moment of delivery, so the page gets the latest text; nothing is sent
        // when none was handed over.
        if (auto data = currentData_()) deliver(*data);
      }),
      lifetime_.bind([this](const std::string&) { retryLoad(); }));
  // If the view was created with A and show(B) came before the controller, url_ is B and
  // loadedByView_ is A, so B is loaded here. With equal addresses the view's own load is enough.
  callbacks.onCreated = lifetime_.bind([this](std::shared_ptr<BrowserController> controller) {
    controller_ = std::move(controller);
    // Another address asked for while the browser came up.
    if (url_ != loadedByView_) load();
  });
  auto& platform = dynamic_cast<win32::Win32BrowserPlatform&>(browserPlatform());
  view_ = platform.createViewIn(window_, std::move(environment), url, presentationBrowserSettings(),
                                std::move(callbacks));
  // Borrowed from view_, which stays the owner.
  webView_ = static_cast<win32::WebView2BrowserView*>(view_.get());
  // Messages sent during window creation found no user data and were ignored by procedure(), so
  // the first fit is made here.
  fitView();
  webView_->setShown(true);
  ::ShowWindow(window_, SW_SHOWNOACTIVATE);
}

// The order matters. Ending the lifetime first keeps teardown from calling back into this object,
// and the view goes before its parent window. The user data is cleared before DestroyWindow so
// that its messages cannot reach fitView() through a webView_ that is already gone.
Win32PresentationWindow::~Win32PresentationWindow() {
  lifetime_.end();
  if (retry_) retry_->cancel();
  view_.reset();
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  ::DestroyWindow(window_);
}

void Win32PresentationWindow::moveTo(RECT area) {
  ::SetWindowPos(window_, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  // WM_SIZE comes only when the size changes; a move between two 1920x1080 monitors would not
  // reach the view without this call.
  fitView();
}

void Win32PresentationWindow::show(const std::string& url) {
  url_ = url;
  // A retry still waiting would load the page a second time on top of the load below.
  if (retry_) retry_->cancel();
  if (controller_) load();
}

void Win32PresentationWindow::load() {
  if (!controller_ || url_.empty()) return;
  lifetime_.spawn(loadInto(controller_, url_));
}

void Win32PresentationWindow::retryLoad() {
  if (url_.empty()) return;
  // The address is read when the delay runs out, not captured now.
  retry_.emplace(kPresentationReloadDelay, lifetime_.bind([this] { load(); }));
}

void Win32PresentationWindow::deliver(const std::string& data) {
  if (controller_) controller_->evaluateJavascript(presentationDeliveryScript(data));
}

void Win32PresentationWindow::fitView() {
  if (webView_ == nullptr) return;
  RECT client{};
  ::GetClientRect(window_, &client);
  webView_->place(window_, client);
}

LRESULT CALLBACK Win32PresentationWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Win32PresentationWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_SIZE:
      if (self != nullptr) self->fitView();
      return 0;
    // DefWindowProcW would destroy the window here and leave window_ naming a dead handle; only
    // the destructor may do that.
    case WM_CLOSE:
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace vz::components
