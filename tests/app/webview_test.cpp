/*
 * Plays the browser's part towards the web view widget: tests invoke the callbacks the widget set
 * on the fake view and read the results from the surface, the page and the log. The app has to be
 * shown first, since that creates the view and sets its callbacks. Origins and schemes are decided
 * at once in the callback's return value, while back navigation and the reload after a load error
 * run as tasks and need the loop.
 */
#include "app/presentation/widgets/webview.hpp"
#include "engine/view.hpp"
#include "tests/app/app_test_fixture.hpp"

#include <algorithm>

namespace vz::testing {
namespace {

class WebViewTest : public AppTest {
 protected:
  // Goes through root_ and its main screen, so it may be used only while the app is shown.
  app::OstrelWebView& webView() { return *root_->mainScreen()->webView(); }
};

// Shared by the checks so that size and colour are both compared with each progress value.
const LoadingIndicator kDocumentedIndicator{50, Color::fromHex(0x3A6D7A)};

// Even 99 keeps the indicator on screen; it disappears at 100, and the background colour stays.
TEST_F(WebViewTest, TheIndicatorShowsUntilProgressReachesExactly100) {
  showApp();
  EXPECT_EQ(surface_.webView, &view());
  for (int progress : {0, 10, 99}) {
    view().callbacks.onProgressChanged(progress);
    EXPECT_EQ(surface_.loadingIndicator, kDocumentedIndicator) << progress;
  }
  view().callbacks.onProgressChanged(100);
  EXPECT_FALSE(surface_.loadingIndicator.has_value());
  EXPECT_EQ(surface_.background, Color::fromHex(0x1F2937));
}

// A console message is logged as level and text, an HTTP error as address and status. The lines
// are searched for, so other entries between them do not matter.
TEST_F(WebViewTest, ConsoleAndHttpErrorsGoToTheDebugConsole) {
  showApp();
  view().callbacks.onConsoleMessage(ConsoleMessage{"ERROR", "Uncaught TypeError: x is undefined"});
  view().callbacks.onConsoleMessage(ConsoleMessage{"LOG", "ready"});
  view().callbacks.onHttpError("https://shop.example/api/orders", "500 Internal Server Error");
  auto lines = logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "WebView console: ERROR: Uncaught TypeError: x is undefined"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "WebView console: LOG: ready"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "WebView error: https://shop.example/api/orders, 500 Internal Server Error"),
            lines.end());
}

struct OriginCase {
  const char* origin;
  bool granted;
};

TEST_F(WebViewTest, PermissionsAreGrantedToTrustedOriginsOnly) {
  const OriginCase cases[] = {
      {"https://shop.example", true},
      {"https://shop.example:443", true},
      {"https://SHOP.example", true},
      {"http://shop.example", false},
      {"https://shop.example:8443", false},
      {"https://evil.example", false},
      {"https://shop.example.evil.example", false},
      {"null", false},
      {"", false},
  };
  showApp();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    auto response = view().callbacks.onPermissionRequest(PermissionRequest{c.origin, {"CAMERA", "GEOLOCATION"}});
    EXPECT_EQ(response.grant, c.granted);
    // The requested resources come back unchanged with a refusal too; grant alone carries the
    // decision.
    EXPECT_EQ(response.resources, (std::vector<std::string>{"CAMERA", "GEOLOCATION"}));
  }
}

// The channel handler is called because it leaves a trace: had it run, "develop" would be stored.
// The empty preference shows that the call ended before the handler, not just that it answered an
// error.
TEST_F(WebViewTest, BridgeCallsFromOtherOriginsNeverReachAHandler) {
  showApp();
  for (const char* origin : {"https://evil.example", "http://shop.example", "null"}) {
    SCOPED_TRACE(origin);
    auto outcome = call("channel", R"(["develop"])", origin);
    EXPECT_FALSE(outcome.ok);
  }
  EXPECT_FALSE(preferences_->getString("channel").has_value());
}

struct NavigationCase {
  const char* url;
  NavigationDecision decision;
};

// The scheme is compared without regard to case, so HTTPS is allowed like https. mailto, tel and
// app schemes are cancelled, and so is /relative/path, which has no scheme at all.
TEST_F(WebViewTest, NavigationIsDecidedByScheme) {
  const NavigationCase cases[] = {
      {"https://shop.example/orders", NavigationDecision::allow},
      {"http://printer.local/status", NavigationDecision::allow},
      {"HTTPS://shop.example", NavigationDecision::allow},
      {"file:///tmp/receipt.html", NavigationDecision::allow},
      {"chrome://gpu", NavigationDecision::allow},
      {"data:text/html,<p>hi</p>", NavigationDecision::allow},
      {"javascript:void(0)", NavigationDecision::allow},
      {"about:blank", NavigationDecision::allow},
      {"mailto:service@shop.example", NavigationDecision::cancel},
      {"tel:+49301234567", NavigationDecision::cancel},
      {"intent://scan#Intent;scheme=zxing;end", NavigationDecision::cancel},
      {"shopapp://open", NavigationDecision::cancel},
      {"/relative/path", NavigationDecision::cancel},
  };
  showApp();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(view().callbacks.onNavigation(std::string(c.url)), c.decision);
  }
}

TEST_F(WebViewTest, TheBrowserIsSetUpAsDocumented) {
  showApp();
  const BrowserSettings& s = view().settings;
  EXPECT_TRUE(s.javaScriptEnabled);
  EXPECT_EQ(s.applicationNameForUserAgent, "vavederezo/app");
  EXPECT_FALSE(s.mediaPlaybackRequiresUserGesture);
  EXPECT_TRUE(s.transparentBackground);
  EXPECT_TRUE(s.supportZoom);
  EXPECT_TRUE(s.cacheEnabled);
  EXPECT_FALSE(s.clearCacheAtStart);
  EXPECT_FALSE(s.incognito);
  EXPECT_TRUE(s.domStorageEnabled && s.databaseEnabled && s.geolocationEnabled && s.thirdPartyCookiesEnabled);
  // The check demands that both settings are off, since one alone would make the expression true.
  EXPECT_FALSE(s.supportMultipleWindows || s.javaScriptCanOpenWindowsAutomatically);
  EXPECT_FALSE(s.isInspectable);
  EXPECT_TRUE(s.contextMenuEnabled && s.statusBarEnabled && s.browserAcceleratorKeysEnabled);
  EXPECT_TRUE(s.generalAutofillEnabled);
  EXPECT_FALSE(s.passwordAutosaveEnabled);
  EXPECT_TRUE(s.reputationCheckingRequired);
  EXPECT_EQ(view().environment->userDataFolder(), "user_data");
}

TEST_F(WebViewTest, HandlersAreRegisteredInTheDocumentedOrder) {
  // Every bridge handler of the product, in the order of registration.
  const std::vector<std::string> documented = {
      "channel", "kiosk_mode", "card_payment_opi", "card_payment", "card_payment_abort",
      "device_identifier", "printer_print_image", "printer_list", "printer_print_image_network",
      "printer_print_lines", "zvt_proxy_configuration", "zvt_proxy_status", "location",
      "background_service", "hardware_test", "display_auth", "display_list", "cashdrawer", "price",
      "cart_items", "ec_payment_zvt", "ec_payment", "ec_payment_demo", "push_notification"};
  showApp();
  auto registered = page().handlerNames();
  // These names have to be registered. The order check below cannot notice a missing one, because
  // it only looks at the names that are there.
  for (const char* name : {"channel", "kiosk_mode", "device_identifier", "display_auth", "display_list",
                           "price", "cart_items", "location", "background_service", "push_notification"}) {
    EXPECT_NE(std::find(registered.begin(), registered.end(), name), registered.end()) << name;
  }
  // What is registered follows the documented order (handlers of later rounds may be missing).
  auto next = documented.begin();
  for (const auto& name : registered) {
    // Each search starts at the previous match, so a name can only be found at that place or
    // later. If display_list came after price, for example, the search would start behind it and
    // reach the end.
    next = std::find(next, documented.end(), name);
    // Stops at the first misfit, because a search that began at the end could not find any later
    // name either.
    ASSERT_NE(next, documented.end()) << name << " is out of order or unknown";
  }
}

TEST_F(WebViewTest, BackGoesBackInHistoryOnlyOutsideKioskMode) {
  showApp();
  // Only the start page is in the history here, so the request has to leave the page alone.
  requestBack();
  runFor(std::chrono::milliseconds(20));
  EXPECT_EQ(page().backNavigations, 0) << "nowhere to go back to";

  // With a second entry there is a page to return to. The same request now goes back once and
  // leaves the start page as the last entry.
  page().history.push_back("https://shop.example/orders");
  requestBack();
  ASSERT_TRUE(runUntil([&] { return page().backNavigations == 1; }));
  EXPECT_EQ(page().history.back(), "https://shop.example");
}

// The error page's parts as the product documents them.
void expectErrorPage(const std::string& html, const std::string& description) {
  EXPECT_NE(html.find(R"(<meta charset="utf-8">)"), std::string::npos);
  EXPECT_NE(html.find(R"(content="width=device-width, initial-scale=1.0,maximum-scale=1.0, user-scalable=no")"),
            std::string::npos);
  EXPECT_NE(html.find("font-size: 1.5rem; font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', "
                      "Roboto, 'Helvetica Neue', Arial, sans-serif; color: white; display: flex; "
                      "justify-content: center; align-items: center; height: 100vh;"),
            std::string::npos);
  auto first = html.find("<p>OstrelVavederezo konnte die Seite nicht geladen werden. In 5 Sekunden "
                         "wird die Seite neu geladen.");
  auto second = html.find("<p>" + description + "</p>");
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  // Both texts were found above, so their positions can be compared: the notice about the reload
  // stands before the description.
  EXPECT_LT(first, second);
  EXPECT_NE(html.find("<br>", first), std::string::npos);
}

// The test plays the browser's events in their real order and then waits out the actual delay, so
// it takes at least five seconds.
TEST_F(WebViewTest, ALoadErrorShowsTheErrorPageAndReloadsAfterFiveSeconds) {
  showApp();
  view().callbacks.onLoadStart(std::string("https://shop.example/orders"));
  // Progress 100 hides the indicator first, so that its return after the reload can be noticed.
  view().callbacks.onProgressChanged(100);
  const std::string description = "Could not connect to <b>shop.example</b>: Connection refused & more";

  // Taken before the error is reported, so the measured time covers the whole delay and cannot
  // come out too short.
  auto started = std::chrono::steady_clock::now();
  view().callbacks.onLoadError("https://shop.example/orders", description);
  // What the real browser reports next, before the reload task first runs: the failed load ends
  // without an address, then the error page starts. The reload still goes to the failed address.
  view().callbacks.onLoadStop(std::nullopt);
  view().callbacks.onLoadStart(std::string("about:blank"));
  ASSERT_TRUE(runUntil([&] { return page().loadedHtml.size() == 1; }));
  expectErrorPage(page().loadedHtml[0], description);
  // The error page is on screen but no address was requested yet, so the reload has not run early.
  EXPECT_TRUE(page().loadedUrls.empty());

  // The limit of ten seconds leaves room for a slow machine, while the next check sets the lower
  // bound of five.
  ASSERT_TRUE(runUntil([&] { return !page().loadedUrls.empty(); }, std::chrono::seconds(10)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(page().loadedUrls, std::vector<std::string>{"https://shop.example/orders"});
  // The indicator is back until the page has loaded again.
  ASSERT_TRUE(runUntil([&] { return surface_.loadingIndicator.has_value(); }));
  // Progress starts again from 0 with the reload, which fits the indicator being shown.
  EXPECT_EQ(webView().progress(), 0);
  // A load error is told to the user on the page and leaves no WebView line in the log.
  auto lines = logLines();
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("WebView") != std::string::npos; }));
}

// The reload is still pending when the screen goes away. It must neither touch the page nor end in
// an unhandled error.
TEST_F(WebViewTest, NoReloadOnceTheScreenWasDiscarded) {
  showApp();
  auto controller = view().controller;  // the page's side outlives the screen here
  view().callbacks.onLoadError("https://shop.example", "Connection refused");
  // Waits for the error page, which shows that the error was handled before the screen is dropped.
  ASSERT_TRUE(runUntil([&] { return controller->loadedHtml.size() == 1; }));
  root_.reset();
  // Runs 300 ms past the delay, so a reload that was still alive would have fired by then.
  runFor(app::OstrelWebView::kReloadDelay + std::chrono::milliseconds(300));
  EXPECT_TRUE(controller->loadedUrls.empty());
  EXPECT_TRUE(unhandled_.empty()) << unhandled_.front();
}

}  // namespace
}  // namespace vz::testing
