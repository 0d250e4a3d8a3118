/*
 * Drives the web view host through the callbacks a browser would call and checks what it does to a
 * fake page, the screen surface, the log and the preferences. The tests first bring up the app, or
 * a web view of their own, then report events such as progress, load errors or a dead page
 * process. Reloads happen later on the event loop, so tests run the loop until a condition holds.
 * To show that nothing happens, they run it for longer than the wait in question.
 */
#include "app/presentation/widgets/webview.hpp"
#include "app/services/kiosk_mode_service.hpp"
#include "engine/view.hpp"
#include "tests/app/app_test_fixture.hpp"

#include <algorithm>

namespace vz::testing {
namespace {

class WebViewTest : public AppTest {
 protected:
  // Usable only after showApp(), since the main screen and its web view are dereferenced without a
  // check.
  app::OstrelWebView& webView() { return *root_->mainScreen()->webView(); }
};

const LoadingIndicator kDocumentedIndicator{50, Color::fromHex(0x3A6D7A)};

TEST_F(WebViewTest, TheIndicatorShowsUntilProgressReachesExactly100) {
  showApp();
  EXPECT_EQ(surface_.webView, &view());
  // 99 is the last value that must still show the indicator; only 100 removes it.
  for (int progress : {0, 10, 99}) {
    view().callbacks.onProgressChanged(progress);
    EXPECT_EQ(surface_.loadingIndicator, kDocumentedIndicator) << progress;
  }
  view().callbacks.onProgressChanged(100);
  EXPECT_FALSE(surface_.loadingIndicator.has_value());
  EXPECT_EQ(surface_.background, Color::fromHex(0x1F2937));
}

TEST_F(WebViewTest, ConsoleAndHttpErrorsGoToTheDebugConsole) {
  showApp();
  view().callbacks.onConsoleMessage(ConsoleMessage{"ERROR", "Uncaught TypeError: x is undefined"});
  view().callbacks.onConsoleMessage(ConsoleMessage{"LOG", "ready"});
  // An HTTP error status is only logged, as address and reason. The load error further down is the
  // case that replaces the page and leaves no such line.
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
  // An origin matches by scheme, host and port together. The host ignores case, and 443 equals no
  // port because it is the default of https. The longer host that merely begins with the right one
  // must fail. "null" is what browsers send for an origin they do not disclose.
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
    // The requested resources come back in a refusal too, so only `grant` tells the two answers
    // apart.
    EXPECT_EQ(response.resources, (std::vector<std::string>{"CAMERA", "GEOLOCATION"}));
  }
}

TEST_F(WebViewTest, BridgeCallsFromOtherOriginsNeverReachAHandler) {
  showApp();
  for (const char* origin : {"https://evil.example", "http://shop.example", "null"}) {
    SCOPED_TRACE(origin);
    auto outcome = call("channel", R"(["develop"])", origin);
    EXPECT_FALSE(outcome.ok);
  }
  // A failed outcome alone could also come from the handler. That no channel was stored shows that
  // the handler did not run.
  EXPECT_FALSE(preferences_->getString("channel").has_value());
}

struct NavigationCase {
  const char* url;
  NavigationDecision decision;
};

TEST_F(WebViewTest, NavigationIsDecidedByScheme) {
  // Schemes are compared without regard to case. Whatever is not on the list of schemes is
  // cancelled, and so is an address without a scheme, such as the relative path.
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
  // Several settings share one check here, so a failure does not say which of them is off.
  EXPECT_TRUE(s.domStorageEnabled && s.databaseEnabled && s.geolocationEnabled && s.thirdPartyCookiesEnabled);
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
  // These handlers must be present. The loop after this one checks order only and would also pass
  // with few names registered.
  for (const char* name : {"channel", "kiosk_mode", "device_identifier", "display_auth", "display_list",
                           "price", "cart_items", "location", "background_service", "push_notification"}) {
    EXPECT_NE(std::find(registered.begin(), registered.end(), name), registered.end()) << name;
  }
  // What is registered follows the documented order (handlers of later rounds may be missing).
  auto next = documented.begin();
  // Walks both lists at once: each search starts at the last match, so a name that belongs earlier
  // is not found any more. After "price", for example, "display_list" runs to the end. The
  // assertion has to stop the loop there.
  for (const auto& name : registered) {
    next = std::find(next, documented.end(), name);
    ASSERT_NE(next, documented.end()) << name << " is out of order or unknown";
  }
}

TEST_F(WebViewTest, BackGoesBackInHistoryOnlyOutsideKioskMode) {
  showApp();
  requestBack();
  // The back request is handled on the event loop. Without running it for a moment, the zero below
  // would hold even if a navigation were about to follow.
  runFor(std::chrono::milliseconds(20));
  EXPECT_EQ(page().backNavigations, 0) << "nowhere to go back to";

  // With a second entry there is somewhere to go: going back drops it and leaves the start address
  // as the last one.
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
  // find gives offsets, which are compared below to check that the notice stands before the
  // description.
  auto first = html.find("<p>OstrelVavederezo konnte die Seite nicht geladen werden. In 5 Sekunden "
                         "wird die Seite neu geladen.");
  auto second = html.find("<p>" + description + "</p>");
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_NE(html.find("<br>", first), std::string::npos);
}

TEST_F(WebViewTest, ALoadErrorShowsTheErrorPageAndReloadsAfterFiveSeconds) {
  showApp();
  view().callbacks.onLoadStart(std::string("https://shop.example/orders"));
  view().callbacks.onProgressChanged(100);
  const std::string description = "Could not connect to <b>shop.example</b>: Connection refused & more";

  // Taken before the error is reported, so the measured span cannot come out shorter than the real
  // wait.
  auto started = std::chrono::steady_clock::now();
  view().callbacks.onLoadError("https://shop.example/orders", description);
  // What the real browser reports next, before the reload task first runs: the failed load ends
  // without an address, then the error page starts. The reload still goes to the failed address.
  view().callbacks.onLoadStop(std::nullopt);
  view().callbacks.onLoadStart(std::string("about:blank"));
  ASSERT_TRUE(runUntil([&] { return page().loadedHtml.size() == 1; }));
  expectErrorPage(page().loadedHtml[0], description);
  // The error page is already up while no address has been requested yet, so the reload has not
  // run early.
  EXPECT_TRUE(page().loadedUrls.empty());

  // The limit of 10 seconds leaves a slow machine twice the expected wait. The check after it
  // makes sure that the reload did not come too soon.
  ASSERT_TRUE(runUntil([&] { return !page().loadedUrls.empty(); }, std::chrono::seconds(10)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(page().loadedUrls, std::vector<std::string>{"https://shop.example/orders"});
  // The indicator is back until the page has loaded again.
  ASSERT_TRUE(runUntil([&] { return surface_.loadingIndicator.has_value(); }));
  EXPECT_EQ(webView().progress(), 0);
  auto lines = logLines();
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("WebView") != std::string::npos; }));
}

TEST_F(WebViewTest, NoReloadOnceTheScreenWasDiscarded) {
  showApp();
  auto controller = view().controller;  // the page's side outlives the screen here
  view().callbacks.onLoadError("https://shop.example", "Connection refused");
  // Waiting for the error page puts the test inside the reload delay, so the screen is discarded
  // while a reload is still due.
  ASSERT_TRUE(runUntil([&] { return controller->loadedHtml.size() == 1; }));
  root_.reset();
  runFor(app::OstrelWebView::kReloadDelay + std::chrono::milliseconds(300));
  EXPECT_TRUE(controller->loadedUrls.empty());
  // The streamed message is evaluated only if the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(unhandled_.empty()) << unhandled_.front();
}

// The page's process dying, as the real browsers report it. A death shows nothing of the page:
// the loading indicator stands in until the page is back.
class PageRecoveryTest : public WebViewTest {
 protected:
  static constexpr const char* kOrders = "https://shop.example/orders";

  // A web view host of its own whose waits after a death are short enough to sit out.
  void showQuickRecoveringWebView() {
    // The first reload is immediate, and the later waits are 150, 300 and 450 ms. Each is longer
    // than the one before, so a lower bound is enough to notice that a step was skipped.
    app::PageRecoverySchedule schedule;
    schedule.reloadDelays = {std::chrono::milliseconds(0), kSecondWait, kThirdWait};
    schedule.failingRetry = kFailingRetry;
    ownWebView_ = std::make_unique<app::OstrelWebView>(
        app::DisplayService::create(std::make_shared<DisplayManager>()), std::make_shared<app::PrinterService>(),
        "https://shop.example", std::make_shared<FakeBrowserEnvironment>("user_data"), schedule);
    ownWebView_->build();
    // Both conditions are needed: the browser view appears some time after build(), and its
    // handlers later still. A failed assertion leaves only this helper, which is why callers wrap
    // it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(runUntil([this] { return browser_.currentView() != nullptr && page().hasHandler("device_identifier"); }));
  }

  // The page showed `url` and had loaded it.
  void pageLoaded(const std::string& url) {
    // The order of a good load: start with the address, full progress, which removes the
    // indicator, then stop.
    view().callbacks.onLoadStart(url);
    view().callbacks.onProgressChanged(100);
    view().callbacks.onLoadStop(url);
  }
  // By default the browser names the page that died. Pass std::nullopt for a report without an
  // address.
  void dies(const std::optional<std::string>& url = std::string(kOrders)) {
    view().callbacks.onPageProcessDied(url, PageProcessDeath::crashed);
  }
  // Runs until the page has been asked to load `count` addresses; answers how long after
  // `started` that was.
  std::optional<std::chrono::steady_clock::duration> timeUntilLoads(
      std::size_t count, std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now()) {
    // `count` is the total since the list was last cleared, not the number of new loads: 2 waits
    // for the second load overall. After 10 seconds the empty result fails the caller's
    // ASSERT_TRUE.
    if (!runUntil([&] { return page().loadedUrls.size() >= count; }, std::chrono::seconds(10))) return std::nullopt;
    return std::chrono::steady_clock::now() - started;
  }

  static constexpr std::chrono::milliseconds kSecondWait{150};
  static constexpr std::chrono::milliseconds kThirdWait{300};
  static constexpr std::chrono::milliseconds kFailingRetry{450};
  // Declared in the derived fixture, so it is destroyed before the members of the base fixtures.
  std::unique_ptr<app::OstrelWebView> ownWebView_;
};

TEST_F(PageRecoveryTest, ADeadPageIsReloadedAtOnceWithItsBridgeAndKioskModeKept) {
  showApp();
  ASSERT_TRUE(call("kiosk_mode", R"(["https://shop.example/orders"])").ok);
  ASSERT_TRUE(app::KioskModeService::isEnabled());
  pageLoaded(kOrders);
  // Clears what was requested up to here, so the reload after the death is the only entry.
  page().loadedUrls.clear();
  auto handlers = page().handlerNames();
  // The controller and the handler names are kept for comparison: recovery must go on with the
  // same browser and not build a new one.
  auto controller = view().controller;

  dies();
  // At once: well before the 5 seconds of a load error, and no error page.
  auto reload = timeUntilLoads(1);
  ASSERT_TRUE(reload);
  // Half the delay of a load error separates the two paths clearly and still leaves room for a
  // slow machine.
  EXPECT_LT(*reload, app::OstrelWebView::kReloadDelay / 2);
  EXPECT_EQ(page().loadedUrls, std::vector<std::string>{kOrders});
  EXPECT_TRUE(page().loadedHtml.empty());
  EXPECT_TRUE(surface_.loadingIndicator.has_value());
  EXPECT_EQ(webView().progress(), 0);

  pageLoaded(kOrders);
  EXPECT_FALSE(surface_.loadingIndicator.has_value());
  // The same browser and bridge: nothing registered again, calls answered as before.
  EXPECT_EQ(view().controller, controller);
  EXPECT_EQ(page().handlerNames(), handlers);
  EXPECT_TRUE(app::KioskModeService::isEnabled());
  auto outcome = call("device_identifier", "[]");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(Value::parse(outcome.json)["status"], 200);
  // Gives a second, unwanted reload time to show up before the loads are counted.
  runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(page().loadedUrls.size(), 1u) << "reloaded once only";
  EXPECT_TRUE(unhandled_.empty());
}

TEST_F(PageRecoveryTest, DeathsSoonAfterEachReloadWaitLongerThenShowTheLocalPage) {
  ASSERT_NO_FATAL_FAILURE(showQuickRecoveringWebView());
  pageLoaded(kOrders);

  dies();
  ASSERT_TRUE(timeUntilLoads(1)) << "the first death is reloaded at once";
  // Only the start of the load is reported, without progress or stop: the page dies again while it
  // is still coming up.
  view().callbacks.onLoadStart(std::string(kOrders));

  auto died = std::chrono::steady_clock::now();
  dies();
  auto second = timeUntilLoads(2, died);
  ASSERT_TRUE(second);
  // The waits are checked from below only, because a busy machine can make them longer but never
  // shorter.
  EXPECT_GE(*second, kSecondWait);
  view().callbacks.onLoadStart(std::string(kOrders));

  died = std::chrono::steady_clock::now();
  dies();
  auto third = timeUntilLoads(3, died);
  ASSERT_TRUE(third);
  EXPECT_GE(*third, kThirdWait);
  view().callbacks.onLoadStart(std::string(kOrders));
  EXPECT_TRUE(page().loadedHtml.empty()) << "no page of ours before the fourth death";

  // The fourth within the window: the local page, with the page's address behind its button.
  died = std::chrono::steady_clock::now();
  dies();
  ASSERT_TRUE(runUntil([&] { return page().loadedHtml.size() == 1; }));
  EXPECT_NE(page().loadedHtml[0].find("<a id=\"reload\" href=\"https://shop.example/orders\">Reload</a>"),
            std::string::npos);
  EXPECT_NE(page().loadedHtml[0].find("Nächster Versuch um "), std::string::npos);
  // The local page is itself reported as a load that starts and stops well. That must not pass for
  // the real page being back, or the attempt awaited below would be cancelled.
  view().callbacks.onLoadStart(std::string("about:blank"));
  view().callbacks.onLoadStop(std::string("about:blank"));
  // ... and the page tried again after its wait.
  auto retry = timeUntilLoads(4, died);
  ASSERT_TRUE(retry);
  EXPECT_GE(*retry, kFailingRetry);
  EXPECT_EQ(page().loadedUrls.back(), kOrders);
  EXPECT_TRUE(unhandled_.empty());
}

TEST_F(PageRecoveryTest, TheNextGoodLoadReplacesTheLocalPageAndEndsItsAttempts) {
  ASSERT_NO_FATAL_FAILURE(showQuickRecoveringWebView());
  pageLoaded(kOrders);
  // No events run between these deaths. The fourth brings up the local page without the earlier
  // waits being sat out.
  for (int i = 0; i < 4; ++i) dies();
  ASSERT_TRUE(runUntil([&] { return page().loadedHtml.size() == 1; }));
  pageLoaded("about:blank");
  // The count so far serves as the baseline, so the test does not depend on how many reloads the
  // four deaths led to.
  std::size_t loads = page().loadedUrls.size();

  // The button on the local page: a plain navigation to the page, which loads well.
  EXPECT_EQ(view().callbacks.onNavigation(std::string(kOrders)), NavigationDecision::allow);
  pageLoaded(kOrders);
  // 750 ms in all, well past the 450 ms after which the next attempt would have come.
  runFor(kFailingRetry + std::chrono::milliseconds(300));
  EXPECT_EQ(page().loadedUrls.size(), loads) << "no attempt once the page is back";
  EXPECT_FALSE(surface_.loadingIndicator.has_value());
}

TEST_F(PageRecoveryTest, ACrashLoopKeepsOneWaitingReload) {
  ASSERT_NO_FATAL_FAILURE(showQuickRecoveringWebView());
  pageLoaded(kOrders);
  for (int i = 0; i < 50; ++i) dies();
  // The first death reloaded at once; every later one replaced the wait of the one before.
  ASSERT_TRUE(timeUntilLoads(1));
  ASSERT_TRUE(timeUntilLoads(2));
  runFor(kFailingRetry + std::chrono::milliseconds(300));
  // The immediate reload and one waiting reload. If each of the 50 deaths kept its own wait, many
  // more loads would have arrived by now.
  EXPECT_EQ(page().loadedUrls.size(), 2u);
}

TEST_F(PageRecoveryTest, WhenAPageOfOursDiesThePageBehindItIsReloaded) {
  ASSERT_NO_FATAL_FAILURE(showQuickRecoveringWebView());
  pageLoaded(kOrders);
  view().callbacks.onLoadStart(std::string("about:blank"));  // say, the error page
  // The dead page is a local one, so its address is of no use for a reload. The host has to go
  // back to the last real page, also when the browser gives no address, as in the second death
  // below.
  dies(std::string("about:blank"));
  ASSERT_TRUE(timeUntilLoads(1));
  EXPECT_EQ(page().loadedUrls, std::vector<std::string>{kOrders});
  dies(std::nullopt);
  ASSERT_TRUE(timeUntilLoads(2));
  EXPECT_EQ(page().loadedUrls.back(), kOrders);
}

TEST_F(PageRecoveryTest, NoReloadOnceTheScreenWasDiscarded) {
  ASSERT_NO_FATAL_FAILURE(showQuickRecoveringWebView());
  auto controller = view().controller;
  pageLoaded(kOrders);
  dies();
  // Lets the first reload finish, so the count is 1 before the second death starts its 150 ms
  // wait. If discarding the web view left that wait alive, the count would become 2.
  ASSERT_TRUE(timeUntilLoads(1));
  dies();  // this one's reload waits
  ownWebView_.reset();
  runFor(kSecondWait + std::chrono::milliseconds(300));
  EXPECT_EQ(controller->loadedUrls.size(), 1u);
  EXPECT_TRUE(unhandled_.empty());
}

TEST(FailurePage, SaysThePageKeepsFailingWithTheNextAttemptAndAReloadLinkToTheEscapedAddress) {
  // The address holds every character that matters in HTML: both quotes, both angle brackets and
  // an ampersand. Unescaped, its double quote would end the href and the script tag would become
  // part of the page.
  std::string html = app::OstrelWebView::failurePage(R"(https://shop.example/?q="><script>x</script>&a='1')",
                                                     "14:32:05");
  EXPECT_NE(html.find(R"(<meta charset="utf-8">)"), std::string::npos);
  EXPECT_NE(html.find("color: white;"), std::string::npos);
  EXPECT_NE(html.find("<p>Die Oberfläche von OstrelVavederezo ist wiederholt abgestürzt.</p>"), std::string::npos);
  EXPECT_NE(html.find("<p>Nächster Versuch um 14:32:05 Uhr.</p>"), std::string::npos);
  EXPECT_NE(html.find(R"(<a id="reload" href="https://shop.example/?q=&quot;&gt;&lt;script&gt;x&lt;/script&gt;&amp;a=&#39;1&#39;">Reload</a>)"),
            std::string::npos)
      << html;
  // Searches the whole page, so the address may not appear raw outside the link either.
  EXPECT_EQ(html.find("<script>x"), std::string::npos);
}

}  // namespace
}  // namespace vz::testing
