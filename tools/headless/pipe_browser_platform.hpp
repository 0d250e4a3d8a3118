// The browser of the headless runner: a runtime that always exists, views that print what they
// are told to load, and the controller of the current view for the calls read from standard input.
#pragma once

#include "engine/async/completion.hpp"
#include "engine/browser.hpp"
#include "tools/headless/pipe_browser_controller.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vz::headless {

class PipeBrowserPlatform : public BrowserPlatform {
 public:
  asio::awaitable<std::optional<std::string>> runtimeVersion() override;
  asio::awaitable<std::shared_ptr<BrowserEnvironment>> createEnvironment(
      const std::string& userDataFolder) override;
  std::unique_ptr<BrowserView> createView(std::shared_ptr<BrowserEnvironment> environment,
                                          const std::string& initialUrl, const BrowserSettings& settings,
                                          BrowserCallbacks callbacks) override;

  // The controller of the current view once the application registered its handlers; waits for
  // it (the first view, or the next one after a restart).
  asio::awaitable<std::shared_ptr<PipeBrowserController>> readyController();
  // The origin of the current view's address ("https://host").
  std::string defaultOrigin() const;

 private:
  class View;
  struct Current {
    const View* view = nullptr;
    std::shared_ptr<PipeBrowserController> controller;
    std::string url;
    bool handlersRegistered = false;
  };
  void _viewCreated(const View* view);
  void _viewDestroyed(const View* view);
  void _renewReadiness();

  Current current_;
  Completion<> ready_;
};

}  // namespace vz::headless
