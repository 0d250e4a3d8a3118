// The embedded browser on Windows as the module sees it. This build reports the installed WebView2
// runtime's version (or none, as under Wine); the WebView2 environment and views themselves come
// with webview2_browser.cpp, and until then creating one fails with a clear message.
#pragma once

#include "engine/browser.hpp"

namespace vz::win32 {

class ComponentRegistrar;

class Win32BrowserPlatform final : public BrowserPlatform {
 public:
  // The host's component entry: installs the process's browser platform.
  static void registerWithRegistrar(ComponentRegistrar& registrar);

  asio::awaitable<std::optional<std::string>> runtimeVersion() override;
  asio::awaitable<std::shared_ptr<BrowserEnvironment>> createEnvironment(
      const std::string& userDataFolder) override;
  std::unique_ptr<BrowserView> createView(std::shared_ptr<BrowserEnvironment> environment,
                                          const std::string& initialUrl,
                                          const BrowserSettings& settings,
                                          BrowserCallbacks callbacks) override;
};

// The text of the failure above.
inline constexpr const char* kBrowserNotAvailable =
    "The embedded browser (WebView2) is not available in this build of vavederezo";

}  // namespace vz::win32
