/*
 * Shows the front-end in an embedded browser view and brings it back when a load fails or the
 * page's process dies. The constructor creates the view with its callbacks; once the browser
 * delivers a controller, the call policy and then the bridge handlers are put on it. The load
 * callbacks keep the addresses that recovery falls back on. A failed load shows the error page and
 * reloads after a fixed wait, while a dead process asks the recovery policy for the wait and for
 * what to show meanwhile. Callbacks that change the object run through its lifetime member.
 */
#include "app/presentation/widgets/webview.hpp"

#include "app/services/js_handlers/card_payment_abort_handler.hpp"
#include "app/services/js_handlers/card_payment_handler.hpp"
#include "app/services/js_handlers/card_payment_opi_handler.hpp"
#include "app/services/js_handlers/background_handler.hpp"
#include "app/services/js_handlers/cart_items_handler.hpp"
#include "app/services/js_handlers/cashdrawer_handler.hpp"
#include "app/services/js_handlers/channel_handler.hpp"
#include "app/services/js_handlers/device_identifier_handler.hpp"
#include "app/services/js_handlers/display_auth_handler.hpp"
#include "app/services/js_handlers/display_list_handler.hpp"
#include "app/services/js_handlers/ec_payment_demo_handler.hpp"
#include "app/services/js_handlers/ec_payment_handler.hpp"
#include "app/services/js_handlers/ec_payment_zvt_handler.hpp"
#include "app/services/js_handlers/hardware_test_handler.hpp"
#include "app/services/js_handlers/kiosk_mode_handler.hpp"
#include "app/services/js_handlers/location_handler.hpp"
#include "app/services/js_handlers/price_handler.hpp"
#include "app/services/js_handlers/push_notification_handler.hpp"
#include "app/services/js_handlers/printer_list_handler.hpp"
#include "app/services/js_handlers/printer_print_image_handler.hpp"
#include "app/services/js_handlers/printer_print_image_network_handler.hpp"
#include "app/services/js_handlers/printer_print_lines_handler.hpp"
#include "app/services/js_handlers/zvt_proxy_configuration_handler.hpp"
#include "app/services/js_handlers/zvt_proxy_status_handler.hpp"
#include "app/services/kiosk_mode_service.hpp"
#include "app/services/trusted_origins.hpp"
#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
#include "engine/debug_log.hpp"
#include "engine/local_time.hpp"
#include "engine/trace.hpp"
#include "engine/url.hpp"
#include "engine/view.hpp"
#include "app/presentation/loading_indicator_style.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

namespace vz::app {
namespace {

// The address a page of ours (error page, failure page) is shown under: it has no origin, so it
// gets no bridge.
constexpr const char* kOwnPageBase = "about:blank";

// False for a missing, an empty and our own blank address alike. Callers then keep the last real
// address, so a dead page is not replaced by a blank one.
bool isPageAddress(const std::optional<std::string>& url) { return url && !url->empty() && *url != kOwnPageBase; }

// A page of ours, with the look of the error page; `style` adds rules after the body's.
std::string ownPage(const std::string& style, const std::string& body) {
  return "<!DOCTYPE html>\n"
         "<html>\n"
         "<head>\n"
         "<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0,maximum-scale=1.0, "
         "user-scalable=no\">\n"
         "<style>\n"
         "body { font-size: 1.5rem; font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', "
         "Roboto, 'Helvetica Neue', Arial, sans-serif; color: white; display: flex; "
         "justify-content: center; align-items: center; height: 100vh; }\n" +
         style +
         "</style>\n"
         "</head>\n"
         "<body>\n" +
         body +
         "</body>\n"
         "</html>\n";
}

// Text from outside (an address) as HTML text or a quoted attribute's value.
std::string htmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersands added by a replacement are not escaped again. The
  // five characters are ASCII and never part of a longer UTF-8 sequence, so umlauts pass through
  // whole.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The clock time (local, "14:32:05") `wait` from now.
std::string clockTimeAfter(PageRecoverySchedule::Duration wait) {
  // Wall-clock time because a person reads it, while the policy counts on the steady clock.
  // Fractions of a second are cut: a wait of 60 s asked for at 14:31:05 gives "14:32:05".
  std::time_t at = std::time(nullptr) + std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  std::tm fields{};
  if (!toLocalCalendarTime(at, fields)) return "--:--:--";
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", fields.tm_hour, fields.tm_min, fields.tm_sec);
  return text;
}

}  // namespace

bool isTrustedOrigin(const std::optional<Origin>& screenOrigin, const std::string& origin) {
  // Parsed origins are compared, not text, and text that yields no origin is refused first. A
  // screen without an origin of its own matches nothing here, which leaves the process-wide set to
  // decide.
  auto parsed = originOf(origin);
  if (!parsed) return false;
  return (screenOrigin && *parsed == *screenOrigin) || TrustedOrigins::instance().contains(*parsed);
}

OstrelWebView::OstrelWebView(std::shared_ptr<DisplayService> displayService, std::shared_ptr<PrinterService> printers,
                             std::string url, std::shared_ptr<BrowserEnvironment> environment,
                             PageRecoverySchedule recovery)
    : displayService_(std::move(displayService)),
      printers_(std::move(printers)),
      url_(std::move(url)),
      origin_(originOf(url_)),
      environment_(std::move(environment)),
      settings_(browserSettings()),
      recovery_(recovery) {
  // Done in the body, not in the initialiser list: the callbacks are bound through `lifetime_`,
  // which is declared after `view_` and would not exist yet when `view_` is initialised.
  view_ = browserPlatform().createView(environment_, url_, settings_, _callbacks());
}

OstrelWebView::~OstrelWebView() {
  if (pendingReload_) pendingReload_->cancel();
  // The surface was given a plain pointer to the view, so it has to let go of it before the
  // members are destroyed.
  if (view_) mainSurface().setWebView(nullptr);
}

BrowserSettings OstrelWebView::browserSettings() {
  BrowserSettings settings;
  settings.javaScriptEnabled = true;
  settings.applicationNameForUserAgent = "vavederezo/app";
  settings.mediaPlaybackRequiresUserGesture = false;
  // The loading indicator is drawn under the browser view and has to show through it.
  settings.transparentBackground = true;
  settings.supportZoom = true;
  settings.cacheEnabled = true;
  settings.clearCacheAtStart = false;
  settings.incognito = false;
  settings.domStorageEnabled = true;
  settings.databaseEnabled = true;
  settings.geolocationEnabled = true;
  settings.thirdPartyCookiesEnabled = true;
  settings.supportMultipleWindows = false;
  settings.javaScriptCanOpenWindowsAutomatically = false;
  settings.isInspectable = false;
  settings.contextMenuEnabled = true;
  settings.statusBarEnabled = true;
  settings.browserAcceleratorKeysEnabled = true;
  settings.generalAutofillEnabled = true;
  settings.passwordAutosaveEnabled = false;
  settings.reputationCheckingRequired = true;
  return settings;
}

std::string OstrelWebView::errorPage(const std::string& description) {
  // The 5 seconds are written into the text by hand; a change of `kReloadDelay` needs the same
  // change here.
  return ownPage("",
                 "<p>OstrelVavederezo konnte die Seite nicht geladen werden. In 5 Sekunden wird die Seite "
                 "neu geladen.<br></p>\n"
                 "<p>" +
                     description +
                     "</p>\n");
}

// Both arguments are escaped, so a quote in the address cannot end the link's attribute early.
// Following the link is an ordinary navigation: its load start cancels the waiting reload, and the
// page is not loaded a second time.
std::string OstrelWebView::failurePage(const std::string& pageUrl, const std::string& nextAttemptTime) {
  // The button is a plain link (a navigation the shell allows), focused for a keyboard's Enter.
  return ownPage("html, body { margin: 0; overflow: hidden; }\n"
                 "main { text-align: center; }\n"
                 "a { display: inline-block; margin-top: 1rem; padding: 0.5rem 1.5rem; color: white; "
                 "border: 2px solid white; border-radius: 0.5rem; text-decoration: none; }\n",
                 "<main>\n"
                 "<p>Die Oberfläche von OstrelVavederezo ist wiederholt abgestürzt.</p>\n"
                 "<p>Nächster Versuch um " +
                     htmlText(nextAttemptTime) +
                     " Uhr.</p>\n"
                     "<p><a id=\"reload\" href=\"" +
                     htmlText(pageUrl) +
                     "\">Reload</a></p>\n"
                     "</main>\n"
                     "<script>document.getElementById(\"reload\").focus();</script>\n");
}

NavigationDecision OstrelWebView::decideNavigation(const std::optional<std::string>& url) {
  // A request without an address has nothing to check; nothing is loaded for it.
  if (!url) return NavigationDecision::cancel;
  // The whole scheme has to match an entry; a mailto link, for instance, is cancelled. "about"
  // covers the base address our own pages are shown under.
  static constexpr std::array<const char*, 7> kAllowedSchemes{"http",   "https",      "file", "chrome",
                                                              "data",   "javascript", "about"};
  std::string scheme = schemeOf(*url);
  bool allowed = std::any_of(kAllowedSchemes.begin(), kAllowedSchemes.end(),
                             [&](const char* s) { return scheme == s; });
  return allowed ? NavigationDecision::allow : NavigationDecision::cancel;
}

BrowserCallbacks OstrelWebView::_callbacks() {
  // The browser view is this screen's and goes before it, but a callback may still come while the
  // screen is being taken down: the ones that touch the screen do nothing once it is going.
  BrowserCallbacks callbacks;
  callbacks.onCreated = lifetime_.bind([this](std::shared_ptr<BrowserController> controller) {
    _onCreated(std::move(controller));
  });
  auto remember = lifetime_.bind([this](const std::optional<std::string>& url) { _rememberAddress(url); });
  // The failure page starts loading as well, while the timer for the next attempt is already
  // running. The address test below keeps that start from cancelling the attempt.
  callbacks.onLoadStart = lifetime_.bind([this](const std::optional<std::string>& url) {
    _rememberAddress(url);
    // The page is loading (again): a reload that still waits has nothing left to do.
    if (isPageAddress(url) && pendingReload_) pendingReload_->cancel();
  });
  callbacks.onLoadStop = lifetime_.bind([this](const std::optional<std::string>& url) { _onLoadStop(url); });
  callbacks.onUpdateVisitedHistory = remember;
  callbacks.onProgressChanged = lifetime_.bind([this](int progress) { _onProgressChanged(progress); });
  // This callback and the HTTP error one only log and capture nothing, so they need no tie to the
  // lifetime. An HTTP error therefore does not bring up the error page; that takes `onLoadError`.
  callbacks.onConsoleMessage = [](const ConsoleMessage& message) {
    debugLog("WebView console: " + message.level + ": " + message.text);
  };
  callbacks.onHttpError = [](const std::string& request, const std::string& response) {
    debugLog("WebView error: " + request + ", " + response);
  };
  // Answers from members that outlive the view (the screen's origin and the process's set).
  callbacks.onPermissionRequest = [this](const PermissionRequest& request) {
    return _onPermissionRequest(request);
  };
  callbacks.onNavigation = [](const std::optional<std::string>& url) { return decideNavigation(url); };
  // Before any address was reported, the starting address is the one to reload. The task takes
  // both strings by value because it runs on after this callback has returned.
  callbacks.onLoadError = lifetime_.bind([this](const std::string&, const std::string& description) {
    // Remembered now: the browser reports more addresses (the error page's among them) before
    // the reload task first runs.
    lifetime_.spawn(_reloadAfterLoadError(currentUrl_.value_or(url_), description));
  });
  // The kind of death is ignored: each report takes the same path.
  callbacks.onPageProcessDied = lifetime_.bind([this](const std::optional<std::string>& url, PageProcessDeath) {
    _onPageProcessDied(url);
  });
  return callbacks;
}

void OstrelWebView::_onCreated(std::shared_ptr<BrowserController> controller) {
  // The order matters: the policy is in place before the first handler is registered. It holds a
  // copy of the origin, as the controller is shared and may outlive this object, but looks into
  // the process-wide set each time it is asked, so an origin added later counts without
  // registering anew.
  controller_ = std::move(controller);
  // Only the screen's own origin and those kiosk mode added may reach a handler.
  controller_->setCallPolicy(
      [screenOrigin = origin_](const std::string& origin) { return isTrustedOrigin(screenOrigin, origin); });
  _registerJsHandlers();
}

// Needs `controller_`, which `_onCreated` stores just before the call. The printer and cash drawer
// handlers share the one printer service passed to the constructor.
void OstrelWebView::_registerJsHandlers() {
  const auto& c = controller_;
  const auto& displayManager = displayService_->displayManager();
  // Every handler of the bridge, always in this order.
  ChannelHandler::registerOn(c);
  KioskModeHandler::registerOn(c);
  CardPaymentOpiHandler::registerOn(c);
  CardPaymentHandler::registerOn(c);
  CardPaymentAbortHandler::registerOn(c);
  DeviceIdentifierHandler::registerOn(c);
  PrinterPrintImageHandler::registerOn(c, printers_);
  PrinterListHandler::registerOn(c, printers_);
  PrinterPrintImageNetworkHandler::registerOn(c, printers_);
  PrinterPrintLinesHandler::registerOn(c, printers_);
  ZvtProxyConfigurationHandler::registerOn(c);
  ZvtProxyStatusHandler::registerOn(c);
  LocationHandler::registerOn(c);
  BackgroundHandler::registerOn(c);
  HardwareTestHandler::registerOn(c, displayManager);
  // Takes the whole display service, where the other display handlers get its display manager.
  DisplayAuthHandler::registerOn(c, displayService_);
  DisplayListHandler::registerOn(c, displayManager);
  CashdrawerHandler::registerOn(c, printers_);
  PriceHandler::registerOn(c);
  CartItemsHandler::registerOn(c, displayManager);
  EcPaymentZvtHandler::registerOn(c);
  EcPaymentHandler::registerOn(c);
  EcPaymentDemoHandler::registerOn(c);
  PushNotificationHandler::registerOn(c);
}

void OstrelWebView::build() {
  Surface& surface = mainSurface();
  // At 99 the indicator is still there, at 100 a null pointer takes its place. Setting `progress_`
  // back to 0 and building again brings it back. The pointer stays valid because the indicator is
  // a constant with static storage.
  surface.setLoadingIndicator(progress_ < 100 ? &kLoadingIndicator : nullptr);
  surface.setWebView(view_.get());
}

void OstrelWebView::_onProgressChanged(int progress) {
  // Keeps the comparison with 100 in `build()` meaningful: a report of 120 counts as finished, one
  // of -1 as not begun.
  progress_ = std::clamp(progress, 0, 100);
  build();
}

PermissionResponse OstrelWebView::_onPermissionRequest(const PermissionRequest& request) const {
  // One answer for the whole request: the resources are granted or refused together, and the list
  // goes back unchanged.
  return PermissionResponse{isTrustedOrigin(origin_, request.origin), request.resources};
}

void OstrelWebView::handleBackRequest() {
  if (!controller_ || KioskModeService::isEnabled()) return;
  // Not spawned on the lifetime, since the task uses nothing of this object: it gets the
  // controller as a weak pointer and ends quietly when that is gone.
  spawn(_goBack(controller_));
}

asio::awaitable<void> OstrelWebView::_goBack(std::weak_ptr<BrowserController> weak) {
  // The locked pointer lives in the coroutine's frame and keeps the controller alive across both
  // waits.
  auto controller = weak.lock();
  if (!controller) co_return;
  if (co_await controller->canGoBack()) co_await controller->goBack();
}

asio::awaitable<void> OstrelWebView::_reloadAfterLoadError(std::string reloadUrl, std::string description) {
  if (auto controller = controller_) {
    // A base without an origin: the error page gets no trusted origin and so no bridge.
    co_await controller->loadHtml(errorPage(description), kOwnPageBase);
  }
  co_await sleepFor(kReloadDelay);
  // The member is read again after the wait, so the load goes to the controller that is current by
  // then. The local copy holds it until the call is done.
  if (auto controller = controller_) co_await controller->loadUrl(reloadUrl);
  progress_ = 0;
  build();
}

void OstrelWebView::_rememberAddress(const std::optional<std::string>& url) {
  // Takes whatever was reported, even nothing; only `pageUrl_` is selective. When a page of ours
  // replaces the cart page, `currentUrl_` becomes the blank address while `pageUrl_` still names
  // the cart.
  currentUrl_ = url;
  if (isPageAddress(url)) pageUrl_ = url;
}

void OstrelWebView::_onLoadStop(const std::optional<std::string>& url) {
  _rememberAddress(url);
  // The failure page's own load stop arrives here too. Without the address test it would end the
  // recovery and cancel the next attempt, leaving the failure page up for good.
  if (recovering_ && isPageAddress(url)) {
    // A good load: it replaces whatever stood in for the page.
    recovering_ = false;
    if (pendingReload_) pendingReload_->cancel();
    trace("page back " + *url);
  }
}

void OstrelWebView::_onPageProcessDied(const std::optional<std::string>& url) {
  // The page it showed; when one of our pages died, the page behind it.
  if (isPageAddress(url)) pageUrl_ = url;
  // The address reported with the death comes first, then the last page remembered, then the
  // starting address, so there is a target even if the process died before any report.
  std::string pageUrl = pageUrl_.value_or(url_);
  recovering_ = true;
  // One reload waits at most: a newer death decides anew.
  if (pendingReload_) pendingReload_->cancel();
  // To be asked once per death: the call itself records the death and the planned reload, and a
  // second call would count as another death.
  PageRecoveryStep step = recovery_.onPageProcessDied(std::chrono::steady_clock::now());
  // Nothing of the page is left to show: the indicator is, until a page has loaded.
  progress_ = 0;
  build();
  // With the default schedule, quick deaths lead to a reload at once, then after 5 s, then after
  // 30 s, and the fourth within ten minutes to the failure page with a new attempt after 60 s.
  // Only the zero wait returns early; the other two cases go on to the timer below.
  if (step.showFailurePage) {
    trace("page keeps failing: local page shown, next attempt in " + waitText(step.delay) + " " + pageUrl);
    // Shown by a task of its own, so the timer below starts without waiting for the browser to
    // take the page.
    lifetime_.spawn(_showFailurePage(pageUrl, step.delay));
  } else if (step.delay == PageRecoverySchedule::Duration::zero()) {
    trace("page reloaded at once " + pageUrl);
    _reloadDeadPage(pageUrl);
    return;
  } else {
    trace("page reload in " + waitText(step.delay) + " " + pageUrl);
  }
  // The address is copied into the action because later reports may change `pageUrl_` while it
  // waits. Binding it to the lifetime keeps it from touching a discarded screen.
  pendingReload_.emplace(step.delay, lifetime_.bind([this, pageUrl] {
    trace("page reloaded " + pageUrl);
    _reloadDeadPage(pageUrl);
  }));
}

asio::awaitable<void> OstrelWebView::_showFailurePage(std::string pageUrl, PageRecoverySchedule::Duration untilRetry) {
  if (auto controller = controller_) {
    co_await controller->loadHtml(failurePage(pageUrl, clockTimeAfter(untilRetry)), kOwnPageBase);
  }
}

void OstrelWebView::_reloadDeadPage(const std::string& pageUrl) {
  // Reset before the load is started, so the progress reports of the new load come later and are
  // not overwritten.
  progress_ = 0;
  build();
  // The lambda captures nothing on purpose: a coroutine keeps its parameters in its own frame,
  // whereas captures would stay in the temporary lambda, which is gone after this statement while
  // the load still waits. Without a controller the task ends at once.
  lifetime_.spawn([](std::shared_ptr<BrowserController> controller, std::string url) -> asio::awaitable<void> {
    if (controller) co_await controller->loadUrl(url);
  }(controller_, pageUrl));
}

}  // namespace vz::app
