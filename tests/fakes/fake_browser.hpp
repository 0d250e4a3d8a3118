// A browser for tests: the same bridge contract as the real one (JSON round trip, origin policy,
// rejection texts, null for unknown names), with every load and evaluated script recorded.
#pragma once

#include "engine/bridge_dispatcher.hpp"
#include "engine/browser.hpp"

#include <memory>
#include <string>
#include <vector>

namespace vz::testing {

class FakeBrowserController : public BrowserController,
                              public std::enable_shared_from_this<FakeBrowserController> {
 public:
  void addJavaScriptHandler(const std::string& name, JsHandler handler) override;
  void setCallPolicy(CallPolicy policy) override;
  asio::awaitable<void> loadUrl(const std::string& url) override;
  asio::awaitable<void> loadHtml(const std::string& html, const std::string& baseUrl) override;
  asio::awaitable<bool> canGoBack() override;
  asio::awaitable<void> goBack() override;
  void evaluateJavascript(const std::string& script) override;

  // A call as the page makes it: the arguments as JSON text, from a top-level page of `origin`.
  asio::awaitable<BridgeOutcome> call(const std::string& name, const std::string& argumentsJson,
                                      const std::string& origin);
  bool hasHandler(const std::string& name) const { return dispatcher_.hasHandler(name); }
  std::vector<std::string> handlerNames() const { return handlerNames_; }

  std::vector<std::string> loadedUrls;
  std::vector<std::string> loadedHtml;
  std::vector<std::string> evaluatedScripts;
  std::vector<std::string> history;  // what goBack walks back through
  int backNavigations = 0;
  bool failNextLoad = false;  // the next loadUrl throws, as a browser that refuses the request

 private:
  BridgeDispatcher dispatcher_;
  std::vector<std::string> handlerNames_;  // in the order of registration
};

}  // namespace vz::testing
