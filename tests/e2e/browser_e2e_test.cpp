// The WebKitGTK browser end to end: a real view on a local https page, its bridge, navigation
// decisions, load errors and the other callbacks the application relies on.
#include "engine/async/loop.hpp"
#include "engine/async/timers.hpp"
#include "engine/linux/webkit_browser_platform.hpp"
#include "tests/e2e/gui_harness.hpp"
#include "tests/e2e/test_page_server.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace vz::e2e {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Port 0 lets the system pick a free port. The acceptor closes on return, which leaves a port that
// nobody listens on, just what a test of a refused connection needs.
int freeLoopbackPort() {
  asio::ip::tcp::acceptor probe(loop(), {asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

// Each test gets a fresh browser on the index page with an "echo" handler that records its
// arguments and returns them. Tests look at both sides: the text the page received and echoCalls,
// which shows whether a handler ran at all.
class BrowserE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so no test touches a browser that
    // was never made.
    ASSERT_NE(serverPort(), 0) << "run through with-gui-env";
    browser = std::make_unique<BrowserHarness>(pageUrl("/index.html"));
    browser->controller().addJavaScriptHandler("echo", [this](Value arguments) -> asio::awaitable<Value> {
      // The copy is recorded before the arguments are moved into the reply.
      echoCalls.push_back(arguments);
      Value reply = Value::object();
      reply["status"] = 200;
      reply["arguments"] = std::move(arguments);
      co_return reply;
    });
    // Test bodies call into the page at once, so its script must have run by then.
    ASSERT_TRUE(browser->waitForConsole("LOG: page ready"));
  }

  std::unique_ptr<BrowserHarness> browser;
  std::vector<Value> echoCalls;
};

TEST_F(BrowserE2eTest, BridgeCallResolvesWithTheHandlersReply) {
  // The raw string is the argument list as the page's script would write it. The result is the
  // outcome of the promise, "resolved" or "rejected", followed by the value.
  EXPECT_EQ(browser->callFromPage(R"("echo", 1, 2.5, "Kasse 1", {"a": [true, null]})"),
            R"(resolved {"status":200,"arguments":[1,2.5,"Kasse 1",{"a":[true,null]}]})");
  ASSERT_EQ(echoCalls.size(), 1u);
  // The page has only one number type, yet 1 arrives as an integer and 2.5 as a float, so handlers
  // can rely on the kind.
  EXPECT_TRUE(echoCalls[0][0].is_number_integer());
  EXPECT_TRUE(echoCalls[0][1].is_number_float());
  // pageUrl with an empty path gives the bare origin, the form in which the harness records who
  // called.
  EXPECT_EQ(browser->callOrigins.back(), pageUrl(""));
}

TEST_F(BrowserE2eTest, FailingHandlerRejectsWithItsTextWithoutTheExceptionPrefix) {
  // The co_return is never reached, but it makes the lambda a coroutine. Without it the exception
  // would leave the call itself and not the awaited result.
  browser->controller().addJavaScriptHandler("fails", [](Value) -> asio::awaitable<Value> {
    throw std::runtime_error("Exception: card reader offline");
    co_return nullptr;
  });
  // The page gets the text with the leading "Exception: " removed.
  EXPECT_EQ(browser->callFromPage(R"("fails")"), "rejected card reader offline");
}

TEST_F(BrowserE2eTest, UnknownHandlerNameResolvesWithNull) {
  // An unknown name is not an error for the page: the promise resolves, with null.
  EXPECT_EQ(browser->callFromPage(R"("no_such_handler", 1)"), "resolved null");
}

TEST_F(BrowserE2eTest, WaitingHandlerDoesNotHoldBackOtherCalls) {
  browser->controller().addJavaScriptHandler("slow", [](Value) -> asio::awaitable<Value> {
    co_await sleepFor(300ms);
    co_return "slow";
  });
  // The slow call goes first, so the fast answer can only overtake it if handlers run side by
  // side.
  browser->controller().evaluateJavascript(
      "window.vavederezo.callHandler('slow').then((r) => console.log('answer ' + r));"
      "window.vavederezo.callHandler('echo', 'fast').then((r) => console.log('answer fast'));");
  // Waiting for the slow answer is enough: the fast one must be on the console already, and the
  // comparison of the whole list below fails if it is missing or late.
  ASSERT_TRUE(browser->waitForConsole("LOG: answer slow"));
  std::vector<std::string> answers;
  for (const auto& line : browser->console) {
    if (line.rfind("LOG: answer ", 0) == 0) answers.push_back(line);
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"LOG: answer fast", "LOG: answer slow"}));
}

TEST_F(BrowserE2eTest, PagePostingWithoutTheBridgeSecretReachesNoHandler) {
  // Posts straight to WebKit's message handler instead of going through window.vavederezo, with a
  // made-up value where the secret belongs.
  browser->controller().evaluateJavascript(
      "window.webkit.messageHandlers.vavederezoBridge.postMessage({s: 'guess', n: 'echo', a: '[]'})"
      ".then(() => console.log('forged resolved'), (e) => console.log('forged rejected ' + e.message));");
  // Both outcomes log a line that starts with "forged", so a message wrongly accepted shows up as
  // a mismatch at once instead of as a timeout.
  EXPECT_EQ(browser->waitForConsole("LOG: forged").value_or(""), "LOG: forged rejected Bridge call refused");
  // The rejection alone would not show that the handler stayed untouched, so the recorded calls
  // are checked as well.
  EXPECT_TRUE(echoCalls.empty());
}

TEST_F(BrowserE2eTest, FrameOfAnotherOriginReachesNoHandler) {
  browser->controller().evaluateJavascript("location.href = '/frame-host.html';");
  auto report = browser->waitForConsole("LOG: frame says ");
  ASSERT_TRUE(report);
  // One line reports three attempts from inside the frame: posting directly is refused, the frame
  // has no bridge object of its own, and reaching into the parent is stopped by the same-origin
  // rule.
  EXPECT_EQ(*report,
            "LOG: frame says post rejected Bridge call refused; own bridge undefined; "
            "parent threw SecurityError");
  EXPECT_TRUE(echoCalls.empty());
}

TEST_F(BrowserE2eTest, PageOfAnUntrustedOriginReachesNoHandler) {
  std::string untrusted = pageUrl("/index.html", "127.0.0.1");
  browser->controller().evaluateJavascript("location.href = '" + untrusted + "';");
  // Without this wait the call below could still run in the old page, whose origin is trusted.
  ASSERT_TRUE(browser->waitForLoadStop(untrusted));
  EXPECT_EQ(browser->callFromPage(R"("echo", "from outside")"),
            "rejected Bridge call refused: " + pageUrl("", "127.0.0.1") + " is not a trusted origin");
  EXPECT_TRUE(echoCalls.empty());
}

// The id of a link on the test page and the address that clicking it should ask for.
struct LinkCase {
  const char* id;
  const char* address;
};

TEST_F(BrowserE2eTest, LinksToOtherApplicationsDoNothing) {
  for (const LinkCase& link : {LinkCase{"mailto", "mailto:shop@example.com"},
                               LinkCase{"tel", "tel:+4930123456"},
                               LinkCase{"custom", "vavederezo-test://open/settings"}}) {
    SCOPED_TRACE(link.address);
    browser->controller().evaluateJavascript(std::string("document.getElementById('") + link.id +
                                             "').click();");
    // The address must reach the navigation decision. Otherwise a click that did nothing at all
    // would pass the checks further down.
    ASSERT_TRUE(runUntil([&] { return contains(browser->navigations, link.address); }))
        << "the navigation decision never saw it";
  }
  // Give a wrongly allowed load every chance to start, then check that none did.
  EXPECT_EQ(browser->callFromPage(R"("echo")"), R"(resolved {"status":200,"arguments":[]})");
  runFor(300ms);
  // The first page is the only load allowed to have started.
  for (const auto& started : browser->loadStarts) EXPECT_EQ(started, pageUrl("/index.html"));
  EXPECT_TRUE(browser->loadErrors.empty());
}

TEST_F(BrowserE2eTest, LinksToJavascriptAboutAndDataAddressesLoad) {
  browser->controller().evaluateJavascript("document.getElementById('javascript').click();");
  // A javascript link runs inside the current page and loads nothing, so its console line is the
  // sign to wait for.
  EXPECT_TRUE(browser->waitForConsole("LOG: javascript link ran"));
  for (const LinkCase& link : {LinkCase{"about", "about:blank"},
                               LinkCase{"data", "data:text/html,%3Cp%3Edata%20page%3C%2Fp%3E"}}) {
    SCOPED_TRACE(link.address);
    // Cleared before the reload, so the "page ready" awaited next can only come from the new load.
    browser->console.clear();
    // The previous link left the index page, and the next link exists only there.
    browser->load(pageUrl("/index.html"));
    ASSERT_TRUE(browser->waitForConsole("LOG: page ready"));
    browser->controller().evaluateJavascript(std::string("document.getElementById('") + link.id +
                                             "').click();");
    EXPECT_TRUE(browser->waitForLoadStop(link.address));
    EXPECT_TRUE(contains(browser->navigations, link.address));
  }
  EXPECT_TRUE(browser->loadErrors.empty());
}

TEST_F(BrowserE2eTest, PageOpeningAWindowGetsNone) {
  browser->controller().evaluateJavascript("document.getElementById('blank').click();");
  // The refusal is seen in the trace; the check after it makes sure the address was not loaded in
  // the existing view instead.
  EXPECT_TRUE(waitForConsoleLine("trace: new window refused https://localhost/elsewhere"));
  EXPECT_FALSE(contains(browser->loadStarts, "https://localhost/elsewhere"));
}

TEST_F(BrowserE2eTest, LoadFailureIsReportedWithADescription) {
  // Nobody listens on a port that was just released, so the connection is refused at once, without
  // depending on an outside network.
  std::string nowhere = "https://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/";
  browser->load(nowhere);
  ASSERT_TRUE(runUntil([&] { return !browser->loadErrors.empty(); }));
  EXPECT_EQ(browser->loadErrors[0].url, nowhere);
  // Only the telling part is searched for, since the network library may put other words around
  // it.
  EXPECT_NE(browser->loadErrors[0].description.find("Connection refused"), std::string::npos)
      << browser->loadErrors[0].description;
  EXPECT_TRUE(waitForConsoleLine("trace: load failed " + nowhere + ": " +
                                 browser->loadErrors[0].description));
}

TEST_F(BrowserE2eTest, ProgressReachesOneHundredWhenThePageHasLoaded) {
  // The last progress value is checked below, so the load has to be finished first.
  ASSERT_TRUE(browser->waitForLoadStop(pageUrl("/index.html")));
  ASSERT_FALSE(browser->progress.empty());
  EXPECT_EQ(browser->progress.back(), 100);
  for (int p : browser->progress) {
    EXPECT_GE(p, 0);
    EXPECT_LE(p, 100);
  }
  EXPECT_TRUE(contains(browser->loadStarts, pageUrl("/index.html")));
  EXPECT_TRUE(contains(browser->loadStops, pageUrl("/index.html")));
  EXPECT_TRUE(contains(browser->history, pageUrl("/index.html")));
  EXPECT_TRUE(waitForConsoleLine("trace: progress 100 " + pageUrl("/index.html")));
}

TEST_F(BrowserE2eTest, ErrorStatusOfAResourceIsReported) {
  // The page itself loads; the error belongs to an image it refers to, so the reported address is
  // the image's and not the page's.
  browser->controller().evaluateJavascript("location.href = '/missing-image.html';");
  ASSERT_TRUE(runUntil([&] { return !browser->httpErrors.empty(); }));
  EXPECT_EQ(browser->httpErrors[0].first, pageUrl("/no-such-image.png"));
  EXPECT_EQ(browser->httpErrors[0].second, "404 Not Found");
}

TEST_F(BrowserE2eTest, ConsoleOutputArrivesWithItsLevel) {
  struct Case {
    const char* script;
    std::string line;
  };
  // The port is known only at run time, and the text of an uncaught error contains the page's
  // address.
  std::string port = std::to_string(serverPort());
  // console.info is reported at the same level as console.log, and an object is written as JSON.
  // The error is thrown from a timer so that it is uncaught in the page and does not end the
  // evaluated script itself.
  for (const Case& c : {Case{"console.log('Kasse', 1, {a: 2})", "LOG: Kasse 1 {\"a\":2}"},
                        Case{"console.info('opened')", "LOG: opened"},
                        Case{"console.debug('details')", "DEBUG: details"},
                        Case{"console.warn('low paper')", "WARNING: low paper"},
                        Case{"console.error('drawer open')", "ERROR: drawer open"},
                        Case{"setTimeout(() => { throw new Error('boom'); })",
                             "ERROR: Error: boom (https://localhost:" + port + "/index.html:1)"},
                        Case{"Promise.reject('declined')",
                             "ERROR: Unhandled Promise Rejection: declined"}}) {
    browser->controller().evaluateJavascript(c.script);
    // The wait also accepts just the beginning of a line, as other tests use it, so the whole line
    // is compared here.
    EXPECT_EQ(browser->waitForConsole(c.line).value_or("(none)"), c.line);
  }
}

TEST_F(BrowserE2eTest, UserAgentEndsWithTheApplicationName) {
  browser->controller().evaluateJavascript("console.log('agent ' + navigator.userAgent)");
  auto line = browser->waitForConsole("LOG: agent ");
  ASSERT_TRUE(line);
  // Only the end is fixed; what precedes it is WebKit's own text and changes with its version.
  EXPECT_TRUE(line->ends_with(" vavederezo/app")) << *line;
}

TEST_F(BrowserE2eTest, PermissionRequestCarriesThePagesOrigin) {
  // Both callbacks are empty because only the request that reaches the application matters, not
  // the page's answer.
  browser->controller().evaluateJavascript(
      "navigator.geolocation.getCurrentPosition(() => {}, () => {});");
  ASSERT_TRUE(runUntil([&] { return !browser->permissions.empty(); }));
  EXPECT_EQ(browser->permissions[0].origin, pageUrl(""));
  EXPECT_EQ(browser->permissions[0].resources, (std::vector<std::string>{"GEOLOCATION"}));
}

// Checks that a view may be destroyed from inside its own callback and then sends no request for
// its page.
TEST(BrowserViewLifetime, AViewDestroyedFromItsCreatedCallbackLoadsNothing) {
  ASSERT_NE(serverPort(), 0) << "run through with-gui-env";
  // Declared before the view, so the platform is still there when the view is destroyed.
  gtk::WebKitBrowserPlatform platform;
  std::unique_ptr<BrowserView> view;
  bool created = false;
  BrowserCallbacks callbacks;
  callbacks.onCreated = [&](std::shared_ptr<BrowserController>) {
    created = true;
    view.reset();  // as a restart of the UI does while the browser reports
  };
  view = platform.createView(nullptr, pageUrl("/destroyed-while-created.html"), BrowserSettings{},
                             std::move(callbacks));
  ASSERT_TRUE(runUntil([&] { return created; }));
  // Holds only if the callback runs after createView has returned; otherwise the assignment would
  // put a view back after the reset.
  EXPECT_EQ(view, nullptr);
  // A view that lives loads its page; the destroyed one, asked first, must not have asked at all.
  BrowserHarness survivor(pageUrl("/index.html"));
  ASSERT_TRUE(survivor.waitForConsole("LOG: page ready"));
  // Leaves time for a late request from the destroyed view before the server's record is read.
  runFor(300ms);
  const auto& paths = TestPageServer::requestedPaths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/destroyed-while-created.html"), 0);
}

}  // namespace
}  // namespace vz::e2e
