// The embedded browser as the application module sees it: an environment, views created with an
// address, settings and callbacks, and a controller per view. One implementation per platform
// (WebKitGTK here), one JSON-lines pipe for the headless runner, and a fake for tests.
#pragma once

#include "engine/value.hpp"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vz {

struct BrowserSettings {
  bool javaScriptEnabled = true;
  std::string applicationNameForUserAgent;  // appended to the browser's own user agent
  bool mediaPlaybackRequiresUserGesture = false;
  bool transparentBackground = true;
  bool supportZoom = true;
  bool cacheEnabled = true;
  bool clearCacheAtStart = false;
  bool incognito = false;
  bool domStorageEnabled = true;
  bool databaseEnabled = true;
  bool geolocationEnabled = true;
  bool thirdPartyCookiesEnabled = true;
  bool supportMultipleWindows = false;
  bool javaScriptCanOpenWindowsAutomatically = false;
  bool isInspectable = false;
  bool contextMenuEnabled = true;
  bool statusBarEnabled = true;
  bool browserAcceleratorKeysEnabled = true;
  bool generalAutofillEnabled = true;
  bool passwordAutosaveEnabled = false;
  bool reputationCheckingRequired = true;
};

struct ConsoleMessage {
  std::string level;  // "LOG", "DEBUG", "WARNING", "ERROR", "TIP"
  std::string text;
};

struct PermissionRequest {
  std::string origin;                  // the requesting page's origin text
  std::vector<std::string> resources;  // "CAMERA", "MICROPHONE", "GEOLOCATION", ...
};

struct PermissionResponse {
  bool grant = false;
  std::vector<std::string> resources;
};

enum class NavigationDecision { allow, cancel };

// Why the process that ran the page ended while the page was shown.
enum class PageProcessDeath {
  crashed,              // a crash, or killed from outside (the kernel's out-of-memory killer, kill -9)
  exceededMemoryLimit,  // ended by the browser for using too much memory
  unresponsive,         // the page stopped responding and the browser gave it up
  networkProcessEnded,  // the browser's network process ended while the page was loading
};

// The words of the console and the trace for a death ("The page's process crashed").
std::string describePageProcessDeath(PageProcessDeath reason);

// A bridge handler: the page's arguments as one array in the page's order; returns the reply or
// throws (the page's promise is rejected with the failure's text).
using JsHandler = std::function<asio::awaitable<Value>(Value arguments)>;

// Decides whether a bridge call from the given top-level origin may reach a handler.
using CallPolicy = std::function<bool(const std::string& origin)>;

class BrowserController {
 public:
  virtual ~BrowserController() = default;
  // Replaces an earlier handler of the same name.
  virtual void addJavaScriptHandler(const std::string& name, JsHandler handler) = 0;
  virtual void setCallPolicy(CallPolicy policy) = 0;
  // Each completes when the browser accepted the request, not when the page has loaded.
  virtual asio::awaitable<void> loadUrl(const std::string& url) = 0;
  virtual asio::awaitable<void> loadHtml(const std::string& html, const std::string& baseUrl) = 0;
  virtual asio::awaitable<bool> canGoBack() = 0;
  virtual asio::awaitable<void> goBack() = 0;
  // Runs a script in the page; the result is not waited for.
  virtual void evaluateJavascript(const std::string& script) = 0;
};

struct BrowserCallbacks {
  std::function<void(std::shared_ptr<BrowserController>)> onCreated;
  std::function<void(const std::optional<std::string>& url)> onLoadStart;
  std::function<void(const std::optional<std::string>& url)> onLoadStop;
  std::function<void(const std::optional<std::string>& url)> onUpdateVisitedHistory;
  std::function<void(int progress)> onProgressChanged;
  std::function<void(const ConsoleMessage&)> onConsoleMessage;
  std::function<void(const std::string& requestUrl, const std::string& description)> onLoadError;
  // The page's process died and the view shows nothing until it loads again (the address is the
  // page it showed, possibly absent). A view without this callback is told it as a failed load.
  std::function<void(const std::optional<std::string>& url, PageProcessDeath reason)> onPageProcessDied;
  std::function<void(const std::string& request, const std::string& response)> onHttpError;
  std::function<PermissionResponse(const PermissionRequest&)> onPermissionRequest;
  std::function<NavigationDecision(const std::optional<std::string>& url)> onNavigation;
};

// What a backend does when the page's process died: trace it and tell the view's owner, through
// onPageProcessDied, or through onLoadError for an owner that only knows failed loads (so its page
// is replaced and reloaded instead of staying blank).
void reportPageProcessDeath(const BrowserCallbacks& callbacks, const std::optional<std::string>& url,
                            PageProcessDeath reason);

class BrowserEnvironment {
 public:
  virtual ~BrowserEnvironment() = default;
  virtual const std::filesystem::path& userDataFolder() const = 0;
};

// A view on screen; destroying it removes the view.
class BrowserView {
 public:
  virtual ~BrowserView() = default;
};

class BrowserPlatform {
 public:
  virtual ~BrowserPlatform() = default;
  // The installed runtime's version text, or none when there is no runtime.
  virtual asio::awaitable<std::optional<std::string>> runtimeVersion() = 0;
  // A relative folder is placed under the application-data folder.
  virtual asio::awaitable<std::shared_ptr<BrowserEnvironment>> createEnvironment(
      const std::string& userDataFolder) = 0;
  // The controller arrives through onCreated once the browser exists.
  virtual std::unique_ptr<BrowserView> createView(std::shared_ptr<BrowserEnvironment> environment,
                                                  const std::string& initialUrl,
                                                  const BrowserSettings& settings,
                                                  BrowserCallbacks callbacks) = 0;
};

// The platform's browser, installed by the host (or the headless runner, or a test).
BrowserPlatform& browserPlatform();
void setBrowserPlatform(BrowserPlatform* platform);

}  // namespace vz
