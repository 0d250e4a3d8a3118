// The embedded browser on Windows as the module sees it: the installed WebView2 runtime's version
// (none without a runtime, as under Wine), environments shared per user-data folder, and views
// inside the main window's view (or another window of the shell's).
#pragma once

#include "engine/browser.hpp"

#include <windows.h>

#include <filesystem>
#include <map>
#include <memory>

namespace vz::win32 {

class ComponentRegistrar;
class WebView2Environment;

class Win32BrowserPlatform final : public BrowserPlatform {
 public:
  // The host's component entry: installs the process's browser platform.
  static void registerWithRegistrar(ComponentRegistrar& registrar);

  asio::awaitable<std::optional<std::string>> runtimeVersion() override;
  asio::awaitable<std::shared_ptr<BrowserEnvironment>> createEnvironment(
      const std::string& userDataFolder) override;
  // A view inside the main window's view; the surface places and shows it.
  std::unique_ptr<BrowserView> createView(std::shared_ptr<BrowserEnvironment> environment,
                                          const std::string& initialUrl,
                                          const BrowserSettings& settings,
                                          BrowserCallbacks callbacks) override;
  // A view inside `parent`, filling its client area (a customer display's window).
  std::unique_ptr<BrowserView> createViewIn(HWND parent, std::shared_ptr<BrowserEnvironment> environment,
                                            const std::string& initialUrl, const BrowserSettings& settings,
                                            BrowserCallbacks callbacks);

 private:
  asio::awaitable<std::shared_ptr<BrowserEnvironment>> _createEnvironment(std::filesystem::path folder);

  // One environment (one browser process) per folder, shared by the views created with it.
  std::map<std::filesystem::path, std::weak_ptr<WebView2Environment>> environments_;
};

}  // namespace vz::win32
