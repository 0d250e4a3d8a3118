// The controller of a headless browser view: bridge calls come from standard input, and whatever
// the application asks of the browser (load an address, load HTML, run a script) is printed as
// one JSON line. A loaded address counts as loaded at once.
#pragma once

#include "engine/bridge_dispatcher.hpp"
#include "engine/browser.hpp"

#include <memory>
#include <string>
#include <vector>

namespace vz::headless {

class PipeBrowserController : public BrowserController,
                              public std::enable_shared_from_this<PipeBrowserController> {
 public:
  // `callbacks` belong to the view; they go quiet once it is gone.
  explicit PipeBrowserController(std::weak_ptr<BrowserCallbacks> callbacks)
      : callbacks_(std::move(callbacks)) {}

  void addJavaScriptHandler(const std::string& name, JsHandler handler) override;
  void setCallPolicy(CallPolicy policy) override;
  asio::awaitable<void> loadUrl(const std::string& url) override;
  asio::awaitable<void> loadHtml(const std::string& html, const std::string& baseUrl) override;
  asio::awaitable<bool> canGoBack() override;
  asio::awaitable<void> goBack() override;
  void evaluateJavascript(const std::string& script) override;

  // Prints the load and reports the page as loaded on the next turn of the loop.
  void navigate(const std::string& url);
  asio::awaitable<BridgeOutcome> call(const std::string& name, Value arguments,
                                      const std::string& origin);

 private:
  std::weak_ptr<BrowserCallbacks> callbacks_;
  BridgeDispatcher dispatcher_;
  std::vector<std::string> history_;
};

}  // namespace vz::headless
