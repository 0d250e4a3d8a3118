// The web view host: the front-end in the embedded browser over the loading indicator, the
// German error page with its automatic reload, the page loaded again when its process died,
// navigation and permission decisions, back navigation, and the registration of the bridge
// handlers once the browser exists.
#pragma once

#include "app/presentation/widgets/page_recovery_policy.hpp"
#include "app/services/display_service.hpp"
#include "app/services/printer_service/printer_service.hpp"
#include "engine/async/lifetime.hpp"
#include "engine/async/timers.hpp"
#include "engine/browser.hpp"
#include "engine/url.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace vz::app {

class OstrelWebView {
 public:
  // How long the error page stays before the failed address is loaded again.
  static constexpr std::chrono::seconds kReloadDelay{5};

  // Creates the browser view for `url` at once; the handlers follow when the browser reports it
  // was created. `recovery` says when a page whose process died is loaded again.
  OstrelWebView(std::shared_ptr<DisplayService> displayService, std::shared_ptr<PrinterService> printers,
                std::string url,
                std::shared_ptr<BrowserEnvironment> environment,
                PageRecoverySchedule recovery = {});
  ~OstrelWebView();
  OstrelWebView(const OstrelWebView&) = delete;
  OstrelWebView& operator=(const OstrelWebView&) = delete;

  // Draws the indicator (while progress is below 100) under the browser view.
  void build();
  // Goes back in the browser's history, unless kiosk mode is on or there is nowhere to go.
  void handleBackRequest();

  const std::string& url() const { return url_; }
  int progress() const { return progress_; }
  const std::optional<std::string>& currentUrl() const { return currentUrl_; }
  const std::shared_ptr<BrowserController>& controller() const { return controller_; }

  static BrowserSettings browserSettings();
  // The page shown in place of one that failed to load; the description goes in as it is.
  static std::string errorPage(const std::string& description);
  // The page shown while the page keeps dying: says so, names the time of the next attempt
  // ("14:32:05") and has a button that loads `pageUrl` (a plain link: the bridge stays closed to
  // this page, which has no origin).
  static std::string failurePage(const std::string& pageUrl, const std::string& nextAttemptTime);
  static NavigationDecision decideNavigation(const std::optional<std::string>& url);

 private:
  BrowserCallbacks _callbacks();
  void _onCreated(std::shared_ptr<BrowserController> controller);
  void _registerJsHandlers();
  void _onProgressChanged(int progress);
  PermissionResponse _onPermissionRequest(const PermissionRequest& request) const;
  static asio::awaitable<void> _goBack(std::weak_ptr<BrowserController> controller);
  // A task of this screen: it ends at its next wait once the screen is discarded.
  asio::awaitable<void> _reloadAfterLoadError(std::string reloadUrl, std::string description);
  void _rememberAddress(const std::optional<std::string>& url);
  void _onPageProcessDied(const std::optional<std::string>& url);
  void _onLoadStop(const std::optional<std::string>& url);
  asio::awaitable<void> _showFailurePage(std::string pageUrl, PageRecoverySchedule::Duration untilRetry);
  void _reloadDeadPage(const std::string& pageUrl);

  std::shared_ptr<DisplayService> displayService_;
  std::shared_ptr<PrinterService> printers_;
  std::string url_;
  std::optional<Origin> origin_;
  std::shared_ptr<BrowserEnvironment> environment_;
  BrowserSettings settings_;

  std::shared_ptr<BrowserController> controller_;
  int progress_ = 0;
  std::optional<std::string> currentUrl_;
  // The last address of the page itself, not of a page of ours (error and failure pages).
  std::optional<std::string> pageUrl_;

  PageRecoveryPolicy recovery_;
  bool recovering_ = false;                    // the page's process died; its page is not back yet
  std::optional<DelayedAction> pendingReload_;  // the one reload of a dead page that waits

  // Declared late so the view goes early: nothing it calls back into is destroyed before it.
  std::unique_ptr<BrowserView> view_;
  Lifetime lifetime_;  // last: the screen's tasks and callbacks end before anything else goes
};

// Whether a call or a permission request from `origin` (text such as "https://host:port") comes
// from the screen's own origin or one that kiosk mode added.
bool isTrustedOrigin(const std::optional<Origin>& screenOrigin, const std::string& origin);

}  // namespace vz::app
