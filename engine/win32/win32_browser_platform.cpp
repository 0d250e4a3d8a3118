/*
 * Connects the module's browser interface to WebView2. An environment comes first:
 * createEnvironment turns the folder into an absolute path, and _createEnvironment reuses the live
 * environment of that folder or starts one. Views are then built on it, with createView supplying
 * the main window to createViewIn. The map of environments is used without a lock, also across a
 * suspension, so these calls must stay on one thread.
 */
#include "engine/win32/win32_browser_platform.hpp"

#include "engine/paths.hpp"
#include "engine/view.hpp"
#include "engine/win32/webview2_browser.hpp"
#include "engine/win32/webview2_runtime.hpp"
#include "engine/win32/win32_surface.hpp"

#include <stdexcept>

namespace vz::win32 {

void Win32BrowserPlatform::registerWithRegistrar(ComponentRegistrar&) {
  // A static object, so the registered pointer stays valid until the program exits; a repeated
  // call installs the same one.
  static Win32BrowserPlatform platform;
  setBrowserPlatform(&platform);
}

asio::awaitable<std::optional<std::string>> Win32BrowserPlatform::runtimeVersion() {
  co_return installedWebView2Version();
}

asio::awaitable<std::shared_ptr<BrowserEnvironment>> Win32BrowserPlatform::createEnvironment(
    const std::string& userDataFolder) {
  // Not a coroutine itself: the folder is resolved now, the task below may wait.
  std::filesystem::path folder(userDataFolder);
  if (folder.is_relative()) folder = paths::appDataDir() / folder;
  // The normalised path is the map's key, so "data/./web" and "data/web" share one environment. It
  // is passed by value because the caller's string may be gone when the task runs.
  return _createEnvironment(folder.lexically_normal());
}

asio::awaitable<std::shared_ptr<BrowserEnvironment>> Win32BrowserPlatform::_createEnvironment(
    std::filesystem::path folder) {
  // An expired or new entry locks to null, and a fresh environment is started.
  if (auto existing = environments_[folder].lock()) co_return existing;
  // Throws (with the folder's name) when the folder cannot be made.
  std::filesystem::create_directories(folder);
  // Other tasks can run during this wait, so the lookup above no longer holds afterwards.
  auto environment = co_await startWebView2Environment(folder, BrowserSettings{});
  // Another task may have started one for the same folder meanwhile: the first one stays.
  if (auto existing = environments_[folder].lock()) co_return existing;
  // The map holds only a weak reference: the environment lives as long as its callers and views
  // keep it.
  environments_[folder] = environment;
  co_return environment;
}

std::unique_ptr<BrowserView> Win32BrowserPlatform::createView(std::shared_ptr<BrowserEnvironment> environment,
                                                              const std::string& initialUrl,
                                                              const BrowserSettings& settings,
                                                              BrowserCallbacks callbacks) {
  auto* surface = dynamic_cast<Win32Surface*>(&mainSurface());
  // Null for another kind of surface, and also once the surface has closed its window.
  if (surface == nullptr || surface->window() == nullptr) {
    throw std::runtime_error("The browser view needs the main window");
  }
  return createViewIn(surface->window(), std::move(environment), initialUrl, settings, std::move(callbacks));
}

std::unique_ptr<BrowserView> Win32BrowserPlatform::createViewIn(HWND parent,
                                                                std::shared_ptr<BrowserEnvironment> environment,
                                                                const std::string& initialUrl,
                                                                const BrowserSettings& settings,
                                                                BrowserCallbacks callbacks) {
  auto webView2Environment = std::dynamic_pointer_cast<WebView2Environment>(environment);
  // A null environment ends here too, as the cast of null is null.
  if (!webView2Environment) {
    throw std::runtime_error("The browser view needs an environment of the WebView2 runtime");
  }
  return std::make_unique<WebView2BrowserView>(std::move(webView2Environment), parent, initialUrl,
                                               settings, std::move(callbacks));
}

}  // namespace vz::win32
