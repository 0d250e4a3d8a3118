/*
 * Stands in for a browser without loading anything: URLs, HTML and scripts are appended to public
 * vectors for a test to read, while page calls go through a BridgeDispatcher. createView builds a
 * view that enters itself in the platform's liveViews_ and takes itself out on destruction, so the
 * platform must outlive its views. create() then hands the view's controller to onCreated, and
 * handlers registered on that controller can be driven with call().
 */
#include "tests/fakes/fake_browser.hpp"

#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"

#include <asio/post.hpp>

#include <algorithm>
#include <stdexcept>

namespace vz::testing {

void FakeBrowserController::addJavaScriptHandler(const std::string& name, JsHandler handler) {
  // Registering a name again keeps its first place in handlerNames_, without a duplicate, while
  // the dispatcher still receives the new handler.
  if (std::find(handlerNames_.begin(), handlerNames_.end(), name) == handlerNames_.end()) {
    handlerNames_.push_back(name);
  }
  dispatcher_.addHandler(name, std::move(handler));
}

void FakeBrowserController::setCallPolicy(CallPolicy policy) { dispatcher_.setPolicy(std::move(policy)); }

asio::awaitable<void> FakeBrowserController::loadUrl(const std::string& url) {
  if (failNextLoad) {
    // Cleared before the throw, so one refusal is used up per setting of the flag. The refused URL
    // enters neither loadedUrls nor history.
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
  // The last entry stays, but the attempt is counted below even when there was nothing to go back
  // to.
  if (history.size() > 1) history.pop_back();
  ++backNavigations;
  co_return;
}

void FakeBrowserController::evaluateJavascript(const std::string& script) {
  evaluatedScripts.push_back(script);
}

asio::awaitable<BridgeOutcome> FakeBrowserController::call(std::string name, std::string argumentsJson,
                                                           std::string origin) {
  // Keep this controller alive for the whole call, as the real view outlives its calls.
  auto self = shared_from_this();
  co_return co_await dispatcher_.call(name, argumentsJson, origin);
}

FakeBrowserView::FakeBrowserView(FakeBrowserPlatform& platform,
                                 std::shared_ptr<BrowserEnvironment> environment, std::string initialUrl,
                                 BrowserSettings settings, BrowserCallbacks callbacks)
    : environment(std::move(environment)),
      initialUrl(std::move(initialUrl)),
      settings(std::move(settings)),
      callbacks(std::move(callbacks)),
      platform_(platform) {
  // The initial page counts as the first history entry, so canGoBack turns true after one loadUrl.
  controller->history.push_back(this->initialUrl);
  platform_.liveViews_.push_back(this);
}

FakeBrowserView::~FakeBrowserView() {
  auto& views = platform_.liveViews_;
  views.erase(std::remove(views.begin(), views.end(), this), views.end());
}

void FakeBrowserView::create() {
  if (created_) return;
  created_ = true;
  if (callbacks.onCreated) invokeGuarded([&] { callbacks.onCreated(controller); });
}

asio::awaitable<std::optional<std::string>> FakeBrowserPlatform::runtimeVersion() { co_return runtime; }

asio::awaitable<std::shared_ptr<BrowserEnvironment>> FakeBrowserPlatform::createEnvironment(
    const std::string& userDataFolder) {
  environmentFolders.push_back(userDataFolder);
  co_return std::make_shared<FakeBrowserEnvironment>(userDataFolder);
}

std::unique_ptr<BrowserView> FakeBrowserPlatform::createView(std::shared_ptr<BrowserEnvironment> environment,
                                                             const std::string& initialUrl,
                                                             const BrowserSettings& settings,
                                                             BrowserCallbacks callbacks) {
  createdViewUrls.push_back(initialUrl);
  auto view = std::make_unique<FakeBrowserView>(*this, std::move(environment), initialUrl, settings,
                                                std::move(callbacks));
  if (autoCreate) {
    // Posted, not called, so the caller already holds the view when onCreated runs.
    view->lifetime_.post([raw = view.get()] { raw->create(); });
  }
  return view;
}

}  // namespace vz::testing
