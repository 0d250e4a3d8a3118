// One WebKitGTK web view as the application sees it: created with an address, settings and
// callbacks; reports loads, progress, console lines, errors, permission requests and navigation
// decisions; carries the JavaScript bridge. Destroying it removes the view from the screen.
#pragma once

#include "engine/async/lifetime.hpp"
#include "engine/async/timers.hpp"
#include "engine/browser.hpp"
#include "engine/linux/webkit_bridge.hpp"
#include "engine/linux/webkit_browser_controller.hpp"
#include "engine/linux/webkit_environment.hpp"

#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace vz::gtk {

class WebKitBrowserView final : public BrowserView {
 public:
  // The controller reaches `callbacks.onCreated` on the next turn of the loop, then the initial
  // address starts loading.
  WebKitBrowserView(std::shared_ptr<WebKitEnvironment> environment, const std::string& initialUrl,
                    const BrowserSettings& settings, BrowserCallbacks callbacks);
  ~WebKitBrowserView() override;
  WebKitBrowserView(const WebKitBrowserView&) = delete;
  WebKitBrowserView& operator=(const WebKitBrowserView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  // Leaves the view undrawn (on screen and visible to its page, but its draws skipped, so what
  // lies below shows through as it does through the transparent view) until its page has
  // produced a frame. Drawn before that, each draw parks the main thread in WebKit's frame wait
  // (up to 500 ms) while the web process, still starting or loading, waits for messages that only
  // the main thread sends. The page's frame is reported by the bridge script; a page that never
  // reports one (no script) is drawn kFirstFrameGrace after its load finished.
  void deferDrawingUntilFirstFrame();
  bool isDrawingDeferred() const { return drawBlocker_ != 0; }
  static constexpr std::chrono::seconds kFirstFrameGrace{1};
  WebKitWebView* webView() const { return view_; }
  std::shared_ptr<BrowserController> controller() const { return controller_; }

 private:
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                               GError* error, gpointer self);
  static gboolean onLoadFailedWithTlsErrors(WebKitWebView* view, gchar* uri,
                                            GTlsCertificate* certificate,
                                            GTlsCertificateFlags errors, gpointer self);
  static void onUriChanged(GObject* object, GParamSpec*, gpointer self);
  static void onProgressChanged(GObject* object, GParamSpec*, gpointer self);
  static void onResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource,
                                    WebKitURIRequest* request, gpointer self);
  static gboolean onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request,
                                      gpointer self);
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                WebKitHitTestResult*, gpointer self);
  static void onWebProcessTerminated(WebKitWebView* view,
                                     WebKitWebProcessTerminationReason reason, gpointer self);
  void reportLoadError(const std::string& uri, const std::string& description);
  static gboolean onDrawDeferred(GtkWidget*, cairo_t*, gpointer);
  void drawFromNowOn();

  std::shared_ptr<WebKitEnvironment> environment_;
  BrowserSettings settings_;
  // Shared so that signal handlers of short-lived objects (resources) can tell the view is gone.
  std::shared_ptr<BrowserCallbacks> callbacks_;
  WebKitWebView* view_;
  std::shared_ptr<WebKitBridge> bridge_;
  std::shared_ptr<WebKitBrowserController> controller_;
  int progress_ = -1;
  gulong drawBlocker_ = 0;  // the handler that skips draws, while the first frame is awaited
  std::optional<DelayedAction> drawFallback_;
  Lifetime lifetime_;  // last: what the view queued for itself ends first
};

}  // namespace vz::gtk
