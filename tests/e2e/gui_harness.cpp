/*
 * Lets tests written as straight-line code wait for asynchronous work, and records what a real
 * WebKit view reports. The waiting goes through runUntil, which turns GLib's main loop by hand
 * until a condition holds or a timer fires; channel calls, console waits and page loads are
 * conditions on top of it. Debug lines gather in one process-wide list that starts with the first
 * call of lines(), and the server port has to be set before page addresses are built. The
 * callbacks of BrowserHarness append to its vectors, and its wait methods search these from the
 * beginning.
 */
#include "tests/e2e/gui_harness.hpp"

#include "engine/async/loop.hpp"
#include "engine/channels.hpp"
#include "engine/debug_log.hpp"
#include "engine/linux/webkit_browser_view.hpp"
#include "engine/url.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace vz::e2e {

Value invokeChannel(const std::string& channel, const std::string& method, Value arguments) {
  std::optional<Value> answer;
  std::string failure;
  // The coroutine takes its inputs as parameters by value, which are kept in its own frame across
  // suspension. Captures would stay in the lambda object instead and be tied to its lifetime.
  auto call = [](std::string channel, std::string method, Value arguments) -> asio::awaitable<Value> {
    co_return co_await MethodChannel(channel).invoke(method, std::move(arguments));
  };
  asio::co_spawn(loop(), call(channel, method, std::move(arguments)),
                 [&](std::exception_ptr error, Value value) {
                   if (error) {
                     try {
                       std::rethrow_exception(error);
                     } catch (const std::exception& e) {
                       failure = e.what();
                     }
                     // A failure sets an answer too, because the wait below looks at nothing else
                     // and would otherwise run into its time limit.
                     answer = Value("failed");
                   } else {
                     answer = std::move(value);
                   }
                 });
  EXPECT_TRUE(runUntil([&] { return answer.has_value(); }));
  // The exception is raised here, on the test's own stack, and not inside the main loop. Its
  // original type is lost: callers get a std::runtime_error with the same text.
  if (!failure.empty()) throw std::runtime_error(failure);
  return answer.value_or(Value());
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  bool expired = false;
  // The iteration below may block until a source is ready, so this timer also serves to wake it
  // when nothing else happens. It holds a pointer to a local variable and must not outlive this
  // function.
  guint timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has removed itself, and GLib complains about removing an unknown id, so it
  // is removed just when it is still pending.
  if (!expired) g_source_remove(timer);
  // The condition is evaluated once more, so one that became true in the last iteration still
  // counts. It must therefore bear being called repeatedly.
  return done();
}

void runFor(std::chrono::milliseconds duration) {
  runUntil([] { return false; }, duration);
}

namespace {
int& port() {
  static int value = 0;
  return value;
}
}  // namespace

int serverPort() { return port(); }
void setServerPort(int value) { port() = value; }

std::string pageUrl(const std::string& path, const std::string& host) {
  return "https://" + host + ":" + std::to_string(serverPort()) + path;
}

std::vector<std::string>& lines() {
  static std::vector<std::string> all;
  // Initialising this static installs the sink exactly once, however often lines() is called.
  // Lines written before the first call are not recorded.
  static bool installed = [] {
    setDebugLogSink([](std::string_view line) {
      all.emplace_back(line);
      std::fprintf(stdout, "%.*s\n", static_cast<int>(line.size()), line.data());
      std::fflush(stdout);
    });
    return true;
  }();
  (void)installed;
  return all;
}

const std::vector<std::string>& consoleLines() { return lines(); }

// Compares whole lines and searches the list from its start, so a line written before the call
// satisfies it at once.
bool waitForConsoleLine(const std::string& text, std::chrono::milliseconds limit) {
  auto& all = lines();
  return runUntil([&] { return std::find(all.begin(), all.end(), text) != all.end(); }, limit);
}

// A missing address is allowed, while one that is present but cannot be parsed is cancelled. A
// parsed address with the scheme ftp is not in the list and is cancelled as well.
NavigationDecision allowedSchemesOnly(const std::optional<std::string>& url) {
  static constexpr std::array kSchemes = {"http", "https", "file", "chrome", "data", "javascript",
                                          "about"};
  if (!url) return NavigationDecision::allow;
  auto parsed = Url::parse(*url);
  if (!parsed) return NavigationDecision::cancel;
  for (const char* scheme : kSchemes) {
    if (parsed->scheme == scheme) return NavigationDecision::allow;
  }
  return NavigationDecision::cancel;
}

BrowserHarness::BrowserHarness(const std::string& url, const std::string& trustedOrigin)
    : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
  lines();  // capture the console from the start
  gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);

  BrowserSettings settings;
  settings.applicationNameForUserAgent = "vavederezo/app";
  BrowserCallbacks callbacks;
  // The controller arrives through this callback, not from createView. The constructor runs the
  // loop until it is there, so that controller() can be used afterwards.
  callbacks.onCreated = [this, trustedOrigin](std::shared_ptr<BrowserController> controller) {
    controller_ = controller;
    controller->setCallPolicy([this, trustedOrigin](const std::string& origin) {
      // Recorded before the decision, so refused origins can be checked too.
      callOrigins.push_back(origin);
      return origin == trustedOrigin;
    });
  };
  auto text = [](const std::optional<std::string>& url) { return url.value_or("(none)"); };
  callbacks.onLoadStart = [this, text](const auto& u) { loadStarts.push_back(text(u)); };
  callbacks.onLoadStop = [this, text](const auto& u) { loadStops.push_back(text(u)); };
  callbacks.onUpdateVisitedHistory = [this, text](const auto& u) { history.push_back(text(u)); };
  callbacks.onProgressChanged = [this](int p) { progress.push_back(p); };
  callbacks.onConsoleMessage = [this](const ConsoleMessage& m) {
    console.push_back(m.level + ": " + m.text);
  };
  callbacks.onLoadError = [this](const std::string& u, const std::string& d) {
    loadErrors.push_back({u, d});
  };
  callbacks.onHttpError = [this](const std::string& request, const std::string& response) {
    httpErrors.emplace_back(request, response);
  };
  callbacks.onPermissionRequest = [this, trustedOrigin](const PermissionRequest& request) {
    permissions.push_back(request);
    return PermissionResponse{request.origin == trustedOrigin, request.resources};
  };
  callbacks.onNavigation = [this, text](const std::optional<std::string>& u) {
    navigations.push_back(text(u));
    return allowedSchemesOnly(u);
  };
  view_ = platform_.createView(nullptr, url, settings, std::move(callbacks));
  auto* webkitView = dynamic_cast<gtk::WebKitBrowserView*>(view_.get());
  gtk_container_add(GTK_CONTAINER(window_), webkitView->widget());
  gtk_widget_show_all(window_);
  EXPECT_TRUE(runUntil([this] { return controller_ != nullptr; }));
}

BrowserHarness::~BrowserHarness() {
  // The view goes before the window that contains its widget. The loop then runs briefly to let
  // work that the closing has queued finish.
  view_.reset();
  gtk_widget_destroy(window_);
  runFor(50ms);
}

void BrowserHarness::load(std::string url) {
  // The controller takes the address by reference; the task owns it until the request is made.
  auto request = [](std::shared_ptr<BrowserController> controller,
                    std::string address) -> asio::awaitable<void> {
    co_await controller->loadUrl(address);
  };
  asio::co_spawn(loop(), request(controller_, std::move(url)), asio::detached);
}

// Earlier loads stay in the list, so waiting for an address that was loaded before returns
// immediately unless the test clears loadStops first.
bool BrowserHarness::waitForLoadStop(const std::string& url) {
  return runUntil([&] { return std::find(loadStops.begin(), loadStops.end(), url) != loadStops.end(); });
}

std::optional<std::string> BrowserHarness::waitForConsole(const std::string& prefix,
                                                          std::chrono::milliseconds limit) {
  std::optional<std::string> found;
  runUntil(
      [&] {
        for (const auto& line : console) {
          if (line.rfind(prefix, 0) == 0) {
            found = line;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

// The arguments are pasted into the script as source text, so the caller writes the quotes around
// strings. The promise's outcome comes back as a console line with a number of its own: "LOG:
// call#3 resolved 5" is answered as "resolved 5". The space after the number keeps call#1 from
// matching a line of call#10.
std::string BrowserHarness::callFromPage(const std::string& arguments) {
  std::string tag = "call#" + std::to_string(++calls_) + " ";
  controller_->evaluateJavascript("window.vavederezo.callHandler(" + arguments +
                                  ").then((r) => console.log('" + tag +
                                  "resolved ' + JSON.stringify(r)), (e) => console.log('" + tag +
                                  "rejected ' + e));");
  auto line = waitForConsole("LOG: " + tag);
  if (!line) return "(no answer)";
  return line->substr(std::string("LOG: ").size() + tag.size());
}

}  // namespace vz::e2e
