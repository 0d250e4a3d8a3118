#include "tests/fakes/fake_browser.hpp"

#include <algorithm>
#include <stdexcept>

namespace vz::testing {

void FakeBrowserController::addJavaScriptHandler(const std::string& name, JsHandler handler) {
  if (std::find(handlerNames_.begin(), handlerNames_.end(), name) == handlerNames_.end()) {
    handlerNames_.push_back(name);
  }
  dispatcher_.addHandler(name, std::move(handler));
}

void FakeBrowserController::setCallPolicy(CallPolicy policy) { dispatcher_.setPolicy(std::move(policy)); }

asio::awaitable<void> FakeBrowserController::loadUrl(const std::string& url) {
  if (failNextLoad) {
    failNextLoad = false;
    throw std::runtime_error("load request refused");
  }
  loadedUrls.push_back(url);
  history.push_back(url);
  co_return;
}

asio::awaitable<void> FakeBrowserController::loadHtml(const std::string& html, const std::string&) {
  loadedHtml.push_back(html);
  co_return;
}

asio::awaitable<bool> FakeBrowserController::canGoBack() { co_return history.size() > 1; }

asio::awaitable<void> FakeBrowserController::goBack() {
  if (history.size() > 1) history.pop_back();
  ++backNavigations;
  co_return;
}

void FakeBrowserController::evaluateJavascript(const std::string& script) {
  evaluatedScripts.push_back(script);
}

asio::awaitable<BridgeOutcome> FakeBrowserController::call(const std::string& name,
                                                           const std::string& argumentsJson,
                                                           const std::string& origin) {
  // Keep this controller alive for the whole call, as the real view outlives its calls.
  auto self = shared_from_this();
  co_return co_await dispatcher_.call(name, argumentsJson, origin);
}

}  // namespace vz::testing
