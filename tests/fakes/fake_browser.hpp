// A browser for tests: the same bridge contract as the real one (JSON round trip, origin policy,
// rejection texts, null for unknown names), with every load and evaluated script recorded.
#pragma once

#include "engine/async/lifetime.hpp"
#include "engine/bridge_dispatcher.hpp"
#include "engine/browser.hpp"

#include <filesystem>
#include <memory>
#include <optional>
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
  // By value: a test may spawn the call with temporaries that end before it runs.
  asio::awaitable<BridgeOutcome> call(std::string name, std::string argumentsJson, std::string origin);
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

class FakeBrowserPlatform;

// A view the application created: what it was created with, and its callbacks for a test to fire
// as the browser would.
class FakeBrowserView : public BrowserView {
 public:
  FakeBrowserView(FakeBrowserPlatform& platform, std::shared_ptr<BrowserEnvironment> environment,
                  std::string initialUrl, BrowserSettings settings, BrowserCallbacks callbacks);
  ~FakeBrowserView() override;

  // Reports the browser as created (the application registers its handlers now).
  void create();
  bool isCreated() const { return created_; }

  std::shared_ptr<BrowserEnvironment> environment;
  std::string initialUrl;
  BrowserSettings settings;
  BrowserCallbacks callbacks;
  std::shared_ptr<FakeBrowserController> controller = std::make_shared<FakeBrowserController>();

 private:
  FakeBrowserPlatform& platform_;
  bool created_ = false;
  Lifetime lifetime_;
  friend class FakeBrowserPlatform;
};

class FakeBrowserEnvironment : public BrowserEnvironment {
 public:
  explicit FakeBrowserEnvironment(std::filesystem::path folder) : folder_(std::move(folder)) {}
  const std::filesystem::path& userDataFolder() const override { return folder_; }

 private:
  std::filesystem::path folder_;
};

// The browser component for tests: a runtime version (or none), environments that only record
// their folder, and views that report themselves created on the next turn of the loop.
class FakeBrowserPlatform : public BrowserPlatform {
 public:
  asio::awaitable<std::optional<std::string>> runtimeVersion() override;
  asio::awaitable<std::shared_ptr<BrowserEnvironment>> createEnvironment(
      const std::string& userDataFolder) override;
  std::unique_ptr<BrowserView> createView(std::shared_ptr<BrowserEnvironment> environment,
                                          const std::string& initialUrl, const BrowserSettings& settings,
                                          BrowserCallbacks callbacks) override;

  // The view created last, while it exists.
  FakeBrowserView* currentView() const { return liveViews_.empty() ? nullptr : liveViews_.back(); }
  const std::vector<FakeBrowserView*>& liveViews() const { return liveViews_; }

  std::optional<std::string> runtime = std::string("fake-runtime 1.0");
  bool autoCreate = true;  // views report themselves created without the test's help
  std::vector<std::string> environmentFolders;
  std::vector<std::string> createdViewUrls;  // every view's initial address, in order

 private:
  friend class FakeBrowserView;
  std::vector<FakeBrowserView*> liveViews_;
};

}  // namespace vz::testing
