#include "engine/win32/win32_browser_platform.hpp"

#include "engine/win32/webview2_runtime.hpp"

#include <stdexcept>

namespace vz::win32 {

void Win32BrowserPlatform::registerWithRegistrar(ComponentRegistrar&) {
  static Win32BrowserPlatform platform;
  setBrowserPlatform(&platform);
}

asio::awaitable<std::optional<std::string>> Win32BrowserPlatform::runtimeVersion() {
  co_return installedWebView2Version();
}

asio::awaitable<std::shared_ptr<BrowserEnvironment>> Win32BrowserPlatform::createEnvironment(
    const std::string&) {
  // Place of the WebView2 environment (CreateCoreWebView2EnvironmentWithOptions).
  throw std::runtime_error(kBrowserNotAvailable);
  co_return nullptr;  // a coroutine, so the failure reaches the task that awaits it
}

std::unique_ptr<BrowserView> Win32BrowserPlatform::createView(std::shared_ptr<BrowserEnvironment>,
                                                              const std::string&,
                                                              const BrowserSettings&,
                                                              BrowserCallbacks) {
  // Place of the WebView2 controller inside the view window (engine/win32/webview2_browser.cpp).
  throw std::runtime_error(kBrowserNotAvailable);
}

}  // namespace vz::win32
