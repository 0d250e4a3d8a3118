// The embedded browser on Linux: WebKitGTK 4.1. Environments are WebKit web contexts with their
// data in a folder under the application-data folder; one context per folder, shared by every
// view created with it (the main page and the customer displays).
#pragma once

#include "engine/browser.hpp"
#include "engine/linux/webkit_environment.hpp"

#include <filesystem>
#include <map>
#include <memory>

namespace vz::gtk {

class WebKitBrowserPlatform final : public BrowserPlatform {
 public:
  asio::awaitable<std::optional<std::string>> runtimeVersion() override;
  asio::awaitable<std::shared_ptr<BrowserEnvironment>> createEnvironment(
      const std::string& userDataFolder) override;
  // Returns a WebKitBrowserView; without an environment the default folder "user_data" is used.
  std::unique_ptr<BrowserView> createView(std::shared_ptr<BrowserEnvironment> environment,
                                          const std::string& initialUrl,
                                          const BrowserSettings& settings,
                                          BrowserCallbacks callbacks) override;

  std::shared_ptr<WebKitEnvironment> environmentFor(const std::string& userDataFolder);

 private:
  std::map<std::filesystem::path, std::weak_ptr<WebKitEnvironment>> environments_;
};

}  // namespace vz::gtk
