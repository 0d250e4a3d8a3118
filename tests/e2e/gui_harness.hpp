// What the end-to-end tests share: running GLib's main loop (which drives the engine's loop) until
// something happened, addresses on the test server, and a window with one real WebKit view whose
// callbacks are all recorded.
#pragma once

#include "engine/browser.hpp"
#include "engine/value.hpp"
#include "engine/linux/webkit_browser_platform.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vz::e2e {

using namespace std::chrono_literals;

// Iterates the main loop until `done` holds or `limit` passed; answers `done()`.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s);
// Iterates the main loop for a while (to see that something does not happen).
void runFor(std::chrono::milliseconds duration);

// Calls a platform channel method and iterates the main loop until it answers; a failure is
// thrown again with its text.
Value invokeChannel(const std::string& channel, const std::string& method, Value arguments = nullptr);

// The port of the test pages' server (set by the test program's entry).
int serverPort();
void setServerPort(int port);
// "https://<host>:<port><path>" on the test server.
std::string pageUrl(const std::string& path, const std::string& host = "localhost");

// Every line written to the debug console since the process started (trace lines included).
const std::vector<std::string>& consoleLines();
bool waitForConsoleLine(const std::string& text, std::chrono::milliseconds limit = 15s);

// The schemes the shell lets a page navigate to; everything else is cancelled.
NavigationDecision allowedSchemesOnly(const std::optional<std::string>& url);

struct PageLoadError {
  std::string url;
  std::string description;
};

class BrowserHarness {
 public:
  // Opens a window with a view on `url`; calls are accepted only from `trustedOrigin`.
  explicit BrowserHarness(const std::string& url,
                          const std::string& trustedOrigin = pageUrl(""));
  ~BrowserHarness();
  BrowserHarness(const BrowserHarness&) = delete;
  BrowserHarness& operator=(const BrowserHarness&) = delete;

  BrowserController& controller() { return *controller_; }
  GtkWidget* window() const { return window_; }

  // Asks the view to load `url` (without waiting for the page).
  void load(std::string url);
  bool waitForLoadStop(const std::string& url);
  // Waits for a console line "LEVEL: text" starting with `prefix`; answers it, or none.
  std::optional<std::string> waitForConsole(const std::string& prefix,
                                            std::chrono::milliseconds limit = 15s);
  // Calls callHandler(<arguments>) in the page; answers "resolved <JSON>" or "rejected <text>".
  std::string callFromPage(const std::string& arguments);

  std::vector<std::string> loadStarts;
  std::vector<std::string> loadStops;
  std::vector<std::string> history;
  std::vector<std::string> console;  // "LEVEL: text"
  std::vector<std::string> navigations;
  std::vector<int> progress;
  std::vector<PageLoadError> loadErrors;
  std::vector<std::pair<std::string, std::string>> httpErrors;
  std::vector<PermissionRequest> permissions;
  std::vector<std::string> callOrigins;  // every origin the call policy was asked about

 private:
  gtk::WebKitBrowserPlatform platform_;
  GtkWidget* window_;
  std::unique_ptr<BrowserView> view_;
  std::shared_ptr<BrowserController> controller_;
  int calls_ = 0;
};

}  // namespace vz::e2e
