#include "engine/linux/webkit_browser_view.hpp"

#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "engine/linux/backend_trace.hpp"
#include "engine/linux/glib_asio_loop.hpp"
#include "engine/linux/guarded_signal.hpp"
#include "engine/linux/webkit_origin.hpp"
#include "engine/linux/webkit_settings_mapping.hpp"

#include <asio/post.hpp>
#include <libsoup/soup.h>

#include <optional>
#include <string_view>

namespace vz::gtk {
namespace {

// Returns a copy, because WebKit owns the string and replaces it when the address changes.
std::optional<std::string> currentUri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  // After a failed first load WebKit reports an empty address: that is no address at all.
  if (uri == nullptr || *uri == '\0') return std::nullopt;
  return std::string(uri);
}

std::string traceAddress(const std::optional<std::string>& uri) { return uri ? *uri : "(none)"; }

// Names what a request asks for, in the words the application's callback receives. Only a media
// request can give several: one for video and audio gives {"CAMERA", "MICROPHONE"}. A kind not
// listed here gives {"UNKNOWN"}, so the application is still asked.
std::vector<std::string> permissionResources(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {"GEOLOCATION"};
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    std::vector<std::string> resources;
    if (webkit_user_media_permission_is_for_display_device(media)) resources.push_back("DISPLAY_CAPTURE");
    if (webkit_user_media_permission_is_for_video_device(media)) resources.push_back("CAMERA");
    if (webkit_user_media_permission_is_for_audio_device(media)) resources.push_back("MICROPHONE");
    return resources;
  }
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {"NOTIFICATIONS"};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {"CLIPBOARD_READ"};
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return {"DEVICE_INFO"};
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return {"PROTECTED_MEDIA_ID"};
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return {"POINTER_LOCK"};
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return {"STORAGE_ACCESS"};
  return {"UNKNOWN"};
}

// Loads that end because we refused the navigation, or because a newer load replaced them, are
// not failures the page should be told about.
bool isInterruption(const GError* error) {
  // No error object means no known reason, which counts as a real failure. Callers may read
  // error's fields once this function has returned true.
  if (error == nullptr) return false;
  // The domain is compared along with the code, because GLib error codes are unique only within
  // their domain.
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return true;
  if (error->domain == WEBKIT_POLICY_ERROR &&
      error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
    return true;
  }
  return false;
}

// A load the web process could not hand to the network process: that process ended (a crash or a
// kill) while the load was under way. WebKit starts a new one for the next load.
bool isLostNetworkProcess(const GError* error) {
  constexpr int kInternalError = 300;  // WebKit's own "internal error", not a network error
  return error != nullptr && error->code == kInternalError &&
         std::string_view(g_quark_to_string(error->domain)) == "WebKitErrorDomain";
}

// Turns the set of certificate flags into one sentence. Several flags can be set at once, and
// their reasons follow the order of the calls below: BAD_IDENTITY with EXPIRED gives "Unacceptable
// TLS certificate: the certificate does not match the host, the certificate has expired".
std::string tlsErrorText(GTlsCertificateFlags errors) {
  std::string reasons;
  auto add = [&](GTlsCertificateFlags flag, const char* text) {
    if ((errors & flag) == 0) return;
    if (!reasons.empty()) reasons += ", ";
    reasons += text;
  };
  add(G_TLS_CERTIFICATE_UNKNOWN_CA, "the certificate's issuer is not trusted");
  add(G_TLS_CERTIFICATE_BAD_IDENTITY, "the certificate does not match the host");
  add(G_TLS_CERTIFICATE_NOT_ACTIVATED, "the certificate is not valid yet");
  add(G_TLS_CERTIFICATE_EXPIRED, "the certificate has expired");
  add(G_TLS_CERTIFICATE_REVOKED, "the certificate was revoked");
  add(G_TLS_CERTIFICATE_INSECURE, "the certificate's algorithm is insecure");
  add(G_TLS_CERTIFICATE_GENERIC_ERROR, "the certificate is not valid");
  // Reached when none of the flags above is set, so the text never ends after the colon.
  if (reasons.empty()) reasons = "the certificate is not valid";
  return "Unacceptable TLS certificate: " + reasons;
}

using CallbacksRef = std::weak_ptr<BrowserCallbacks>;

// Runs when a resource gets its response. Its data is a weak reference and not the view object,
// because a resource may outlive the view; lock() then gives nothing and the response is ignored.
// While it runs, the locked pointer keeps the callbacks alive even if onHttpError destroys the
// view.
void onResourceResponse(GObject* object, GParamSpec*, gpointer data) {
  guardedSignal([&] {
    auto callbacks = static_cast<CallbacksRef*>(data)->lock();
    if (!callbacks || !callbacks->onHttpError) return;
    auto* resource = WEBKIT_WEB_RESOURCE(object);
    WebKitURIResponse* response = webkit_web_resource_get_response(resource);
    if (response == nullptr) return;
    guint status = webkit_uri_response_get_status_code(response);
    // Successes and redirects are no errors: 304 stops here, while 404 goes on and is reported as
    // "404 Not Found".
    if (status < 400) return;
    const char* uri = webkit_web_resource_get_uri(resource);
    const char* phrase = soup_status_get_phrase(status);
    std::string responseText = std::to_string(status);
    if (phrase != nullptr) responseText += std::string(" ") + phrase;
    std::string request = uri != nullptr ? uri : "";
    invokeGuarded([&] { callbacks->onHttpError(request, responseText); });
  });
}

}  // namespace

WebKitBrowserView::WebKitBrowserView(std::shared_ptr<WebKitEnvironment> environment,
                                     const std::string& initialUrl, const BrowserSettings& settings,
                                     BrowserCallbacks callbacks)
    : environment_(std::move(environment)),
      settings_(settings),
      callbacks_(std::make_shared<BrowserCallbacks>(std::move(callbacks))) {
  environment_->applySettings(settings_);
  WebKitUserContentManager* contentManager = webkit_user_content_manager_new();
  WebKitSettings* webSettings = newWebKitSettings(settings_);
  WebKitWebsitePolicies* policies = newWebsitePolicies(settings_);
  // The context, content manager, policies and ephemeral flag can be given only while the view is
  // constructed, hence g_object_new with properties instead of setters afterwards. The closing
  // nullptr ends the property list.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                       "web-context", environment_->context(),
                                       "user-content-manager", contentManager,
                                       "settings", webSettings,
                                       "website-policies", policies,
                                       "is-ephemeral", static_cast<gboolean>(settings_.incognito),
                                       nullptr));
  // A new widget has a floating reference. Sinking it makes this object an owner, so the widget
  // survives being removed from a container; the destructor drops the reference last.
  g_object_ref_sink(view_);
  g_object_unref(webSettings);
  g_object_unref(policies);

  // Transparent until the page paints, so the loading indicator below shows through.
  if (settings_.transparentBackground) {
    GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &transparent);
  }

  // The bridge can outlive this object while a call is in progress, so its console sink holds the
  // callbacks weakly.
  std::weak_ptr<BrowserCallbacks> callbacksRef = callbacks_;
  bridge_ = std::make_shared<WebKitBridge>(contentManager, [callbacksRef](const ConsoleMessage& m) {
    if (auto callbacks = callbacksRef.lock(); callbacks && callbacks->onConsoleMessage) {
      callbacks->onConsoleMessage(m);
    }
  });
  // Released only now, because the bridge needed the manager to take its own reference and to
  // register its handlers and script.
  g_object_unref(contentManager);
  // Has to happen before a page loads: the bridge refuses calls while it has no view.
  bridge_->attach(view_);
  controller_ = std::make_shared<WebKitBrowserController>(view_, bridge_);

  // These handlers share the same data pointer, this, by which the destructor disconnects them in
  // one call. A handler connected with other data would need its own removal.
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitBrowserView::onLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&WebKitBrowserView::onLoadFailed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors",
                   G_CALLBACK(&WebKitBrowserView::onLoadFailedWithTlsErrors), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(&WebKitBrowserView::onUriChanged), this);
  g_signal_connect(view_, "notify::estimated-load-progress",
                   G_CALLBACK(&WebKitBrowserView::onProgressChanged), this);
  g_signal_connect(view_, "resource-load-started",
                   G_CALLBACK(&WebKitBrowserView::onResourceLoadStarted), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&WebKitBrowserView::onPermissionRequest),
                   this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitBrowserView::onDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&WebKitBrowserView::onCreate), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&WebKitBrowserView::onContextMenu), this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(&WebKitBrowserView::onWebProcessTerminated), this);

  // The application learns of the controller first (and registers its handlers), then the page
  // starts loading; both after the caller has the view in hand, and neither once the view is gone.
  // The application may destroy the view from onCreated: the load is a task of the view's own,
  // queued before the callback runs, so it only happens while the view exists. It waits for a
  // turn of GLib: creating the view and starting its web process each hold the main thread for a
  // while, and in between GLib dispatches what waits, except a redraw (the page's process starts
  // before a first frame of the window, see WebKitBrowserPlatform::_createEnvironment).
  lifetime_.post([this, initialUrl] {
    // With an empty address nothing is loaded, but onCreated still runs, and the application can
    // load a page through the controller.
    if (!initialUrl.empty()) {
      afterGlibTurn(lifetime_.bind([this, initialUrl] {
        webkit_web_view_load_uri(view_, initialUrl.c_str());
      }));
    }
    auto callbacks = callbacks_;  // the callback may destroy this view (and callbacks_) while it runs
    // A local share, so the controller lives through the callback even if that destroys the view.
    std::shared_ptr<BrowserController> controller = controller_;
    if (callbacks->onCreated) invokeGuarded([&] { callbacks->onCreated(controller); });
  });
}

// Cuts the links from outside before the widget goes. The application may still hold the
// controller, and a running call may hold the bridge, so both are told to forget the view first.
// Signals are disconnected next, because taking the widget apart can emit some, and they would
// reach a half-destroyed object. Resetting callbacks_ makes the weak references held by resources
// come up empty, once no running handler holds a share.
WebKitBrowserView::~WebKitBrowserView() {
  controller_->detach();
  bridge_->detach();
  g_signal_handlers_disconnect_by_data(view_, this);
  callbacks_.reset();
  GtkWidget* widget = GTK_WIDGET(view_);
  // Removal makes the parent drop its reference; the one taken in the constructor keeps the widget
  // valid for the two calls below.
  if (GtkWidget* parent = gtk_widget_get_parent(widget); parent != nullptr) {
    gtk_container_remove(GTK_CONTAINER(parent), widget);
  }
  gtk_widget_destroy(widget);
  g_object_unref(view_);
}

// Holds back drawing until drawFromNowOn() runs. A second call while drawing is already held back
// changes nothing, so there is never more than one blocking handler to disconnect. The sink goes
// through lifetime_, since the bridge may report after this object is gone.
void WebKitBrowserView::deferDrawingUntilFirstFrame() {
  if (drawBlocker_ != 0) return;
  // Runs before WebKit's own draw handler and stops the emission, so WebKit is not asked to draw.
  drawBlocker_ = g_signal_connect(view_, "draw", G_CALLBACK(&WebKitBrowserView::onDrawDeferred), this);
  bridge_->setFrameSink(lifetime_.bind([this] { drawFromNowOn(); }));
}

// TRUE ends the emission of the draw signal, which is what keeps WebKit's own handler from
// running.
gboolean WebKitBrowserView::onDrawDeferred(GtkWidget*, cairo_t*, gpointer) { return TRUE; }

void WebKitBrowserView::drawFromNowOn() {
  // Cancelled, not only dropped: a fallback left running would draw a view whose page died since.
  if (drawFallback_) drawFallback_->cancel();
  drawFallback_.reset();
  if (drawBlocker_ == 0) return;
  g_signal_handler_disconnect(view_, drawBlocker_);
  drawBlocker_ = 0;
  trace("web view drawn from its first frame " + traceAddress(currentUri(view_)));
  gtk_widget_queue_draw(widget());
}

// Passes on the start and the end of a load and ignores the stages between them. WebKit also sends
// the finished event after a failed load, so onLoadStop alone does not mean that the page arrived.
void WebKitBrowserView::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  guardedSignal([&] {
    auto* browser = static_cast<WebKitBrowserView*>(self);
    auto callbacks = browser->callbacks_;
    auto uri = currentUri(view);
    // Done before the callbacks below, which may destroy the view object. A timer that is already
    // set is kept, so further finished loads do not push the first drawing back.
    if (event == WEBKIT_LOAD_FINISHED && browser->isDrawingDeferred() && !browser->drawFallback_) {
      // A page without the bridge script's report (scripts off) is drawn a little after its load.
      browser->drawFallback_.emplace(kFirstFrameGrace, browser->lifetime_.bind([browser] {
        browser->drawFromNowOn();
      }));
    }
    if (event == WEBKIT_LOAD_STARTED) {
      trace("load started " + traceAddress(uri));
      if (callbacks->onLoadStart) invokeGuarded([&] { callbacks->onLoadStart(uri); });
    } else if (event == WEBKIT_LOAD_FINISHED) {
      trace("load finished " + traceAddress(uri));
      if (callbacks->onLoadStop) invokeGuarded([&] { callbacks->onLoadStop(uri); });
    }
  });
}

gboolean WebKitBrowserView::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                         gpointer self) {
  return guardedSignal<gboolean>(FALSE, [&]() -> gboolean {
    auto* browser = static_cast<WebKitBrowserView*>(self);
    std::string address = uri != nullptr ? uri : "";
    if (isInterruption(error)) {
      trace("load interrupted " + address + " (" + g_quark_to_string(error->domain) + " " +
          std::to_string(error->code) + ": " + error->message + ")");
      return TRUE;
    }
    std::string description = error != nullptr ? error->message : "Unknown error";
    trace("load failed " + address + ": " + description);
    if (isLostNetworkProcess(error)) {
      // No network error: the page is loaded again as after its own process died.
      auto callbacks = browser->callbacks_;  // the owner may destroy the view while it is told
      reportPageProcessDeath(*callbacks, address.empty() ? currentUri(browser->view_) : std::optional(address),
                             PageProcessDeath::networkProcessEnded);
      return TRUE;
    }
    // With a handler the application shows its own error page instead of WebKit's.
    bool handled = static_cast<bool>(browser->callbacks_->onLoadError);
    browser->reportLoadError(address, description);
    return handled ? TRUE : FALSE;
  });
}

gboolean WebKitBrowserView::onLoadFailedWithTlsErrors(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                                      GTlsCertificateFlags errors, gpointer self) {
  return guardedSignal<gboolean>(FALSE, [&]() -> gboolean {
    auto* browser = static_cast<WebKitBrowserView*>(self);
    std::string address = uri != nullptr ? uri : "";
    std::string description = tlsErrorText(errors);
    trace("load failed " + address + ": " + description);
    // Handled: the load stops here, and load-failed does not follow.
    browser->reportLoadError(address, description);
    return TRUE;
  });
}

// The common end of three paths: a failed load, a refused certificate and a lost web process. The
// local share keeps the callbacks alive if onLoadError destroys the view, so callers must not
// touch the object after this returns.
void WebKitBrowserView::reportLoadError(const std::string& uri, const std::string& description) {
  auto callbacks = callbacks_;
  if (callbacks->onLoadError) invokeGuarded([&] { callbacks->onLoadError(uri, description); });
}

// The address also changes without a load, for example when a page calls history.pushState or
// moves to a fragment, so this reports steps that onLoadStart does not. An empty address arrives
// as no value.
void WebKitBrowserView::onUriChanged(GObject* object, GParamSpec*, gpointer self) {
  guardedSignal([&] {
    auto callbacks = static_cast<WebKitBrowserView*>(self)->callbacks_;
    auto uri = currentUri(WEBKIT_WEB_VIEW(object));
    if (callbacks->onUpdateVisitedHistory) {
      invokeGuarded([&] { callbacks->onUpdateVisitedHistory(uri); });
    }
  });
}

void WebKitBrowserView::onProgressChanged(GObject* object, GParamSpec*, gpointer self) {
  guardedSignal([&] {
    auto* browser = static_cast<WebKitBrowserView*>(self);
    double estimate = webkit_web_view_get_estimated_load_progress(WEBKIT_WEB_VIEW(object));
    // Adding 0.5 rounds to the nearest percent: 0.426 becomes 43.1 and is cut to 43.
    int progress = static_cast<int>(estimate * 100 + 0.5);
    if (progress < 0) progress = 0;
    if (progress > 100) progress = 100;
    // WebKit reports finer steps than whole percents: 0.426 followed by 0.428 is 43 both times,
    // and the second is dropped. The test is for equality, so the fall back to a low value at the
    // next load gets through.
    if (progress == browser->progress_) return;
    // Stored before the callback, after which the object may be gone.
    browser->progress_ = progress;
    if (progress == 100) trace("progress 100 " + traceAddress(currentUri(WEBKIT_WEB_VIEW(object))));
    auto callbacks = browser->callbacks_;
    if (callbacks->onProgressChanged) invokeGuarded([&] { callbacks->onProgressChanged(progress); });
  });
}

void WebKitBrowserView::onResourceLoadStarted(WebKitWebView*, WebKitWebResource* resource,
                                              WebKitURIRequest*, gpointer self) {
  guardedSignal([&] {
    auto* browser = static_cast<WebKitBrowserView*>(self);
    // Without a handler for HTTP errors, resources are not watched at all, which saves a
    // connection for each image or script of a page.
    if (!browser->callbacks_->onHttpError) return;
    // The connection owns the heap-allocated weak reference, and the closure's destroy function
    // deletes it when the resource or the connection goes. The view's destructor does not
    // disconnect this handler, since its data is not this; the weak reference makes it harmless to
    // the destroyed view instead.
    g_signal_connect_data(resource, "notify::response", G_CALLBACK(&onResourceResponse),
                          new CallbacksRef(browser->callbacks_),
                          [](gpointer data, GClosure*) { delete static_cast<CallbacksRef*>(data); },
                          GConnectFlags(0));
  });
}

// Answers a page's request for a device or a capability. Once an answer is reached, the request is
// allowed or denied right here, and TRUE tells WebKit not to apply its own default.
gboolean WebKitBrowserView::onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request,
                                                gpointer self) {
  return guardedSignal<gboolean>(FALSE, [&]() -> gboolean {
    auto* browser = static_cast<WebKitBrowserView*>(self);
    auto callbacks = browser->callbacks_;
    // When the settings turn geolocation off, the application is not even asked.
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request) && !browser->settings_.geolocationEnabled) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    // The request names no origin: it comes from the page the view shows.
    PermissionRequest asked;
    asked.origin = webkitOriginText(webkit_web_view_get_uri(view));
    asked.resources = permissionResources(request);
    // Only the local callbacks and the request are used from here on, so the application may close
    // the view while it answers.
    PermissionResponse answer = askGuarded(callbacks->onPermissionRequest, PermissionResponse{}, asked);
    trace(std::string("permission ") + (answer.grant ? "granted " : "denied ") + asked.origin);
    if (answer.grant) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  });
}

// Asks the application whether a navigation may go ahead. Allowing a new-window action still opens
// no window, because onCreate returns no view for it.
gboolean WebKitBrowserView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
  // The cast further down is valid for these two kinds only; a response decision is an object of
  // another class.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's own handling
  }
  // Starts as a refusal, so it still holds if the block below ends early with an exception.
  NavigationDecision answer = NavigationDecision::cancel;
  guardedSignal([&] {
    auto callbacks = static_cast<WebKitBrowserView*>(self)->callbacks_;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
    const char* address = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    std::optional<std::string> uri;
    if (address != nullptr) uri = address;
    // The two fallbacks differ: with no handler set, navigation is free, but a handler that fails
    // to answer cancels it. A request without an address is asked about too, with no value.
    answer = callbacks->onNavigation ? askGuarded(callbacks->onNavigation, NavigationDecision::cancel, uri)
                                     : NavigationDecision::allow;
    trace(std::string("navigation ") + (answer == NavigationDecision::allow ? "allowed " : "cancelled ") +
          traceAddress(uri));
  });
  // Decided here in every case, so a failure above refuses the navigation instead of leaving it to
  // WebKit's default (which loads it). A cancelled address is dropped: ignoring the decision hands
  // it to no other application.
  if (answer == NavigationDecision::allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* WebKitBrowserView::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  return guardedSignal<GtkWidget*>(nullptr, [&]() -> GtkWidget* {
    // The shell has one window per view: a page that asks for another gets none.
    WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    trace(std::string("new window refused ") + (uri != nullptr ? uri : "(none)"));
    return nullptr;
  });
}

gboolean WebKitBrowserView::onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                          WebKitHitTestResult*, gpointer self) {
  return guardedSignal<gboolean>(FALSE, [&]() -> gboolean {
    // TRUE keeps the menu from showing.
    return static_cast<WebKitBrowserView*>(self)->settings_.contextMenuEnabled ? FALSE : TRUE;
  });
}

void WebKitBrowserView::onWebProcessTerminated(WebKitWebView* view,
                                               WebKitWebProcessTerminationReason reason,
                                               gpointer self) {
  guardedSignal([&] {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* browser = static_cast<WebKitBrowserView*>(self);
    // A new web process has no frame either: wait for its first one again (a fallback of the dead
    // page's load must not draw the view meanwhile: each draw would wait up to 500 ms for a frame).
    if (browser->drawFallback_) browser->drawFallback_->cancel();
    browser->drawFallback_.reset();
    browser->deferDrawingUntilFirstFrame();
    // A SIGKILL (the out-of-memory killer included) arrives as a crash.
    auto callbacks = browser->callbacks_;  // the owner may destroy the view while it is told
    reportPageProcessDeath(*callbacks, currentUri(view),
                           reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                               ? PageProcessDeath::exceededMemoryLimit
                               : PageProcessDeath::crashed);
  });
}

}  // namespace vz::gtk
