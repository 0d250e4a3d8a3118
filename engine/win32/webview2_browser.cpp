/*
 * Starts the WebView2 runtime and runs one browser view on it, from creation to close. The view's
 * constructor posts State::start to the loop; the runtime then answers through created, which
 * applies the settings, subscribes to events, adds the bridge script, hands the controller to the
 * application and loads the first address. Runtime events reach State through weak references and
 * become application callbacks. State owns the controller and the controller points back weakly,
 * so the application may keep it after the view is gone. Once close has run, late events and
 * replies are dropped.
 */
#include "engine/win32/webview2_browser.hpp"

#include "engine/async/completion.hpp"
#include "engine/async/loop.hpp"
#include "engine/async/lifetime.hpp"
#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
#include "engine/bridge_dispatcher.hpp"
#include "engine/bridge_secret.hpp"
#include "engine/debug_log.hpp"
#include "engine/trace.hpp"
#include "engine/url.hpp"
#include "engine/view.hpp"
#include "engine/win32/webview2_bridge_rules.hpp"
#include "engine/win32/webview2_bridge_script.hpp"
#include "engine/win32/webview2_runtime.hpp"
#include "engine/win32/webview2_settings_mapping.hpp"
#include "engine/win32/win32_surface.hpp"

#include <asio/post.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>

namespace vz::win32 {

using wv2::ComRef;

// Declared ahead because State owns a controller, while the controller's methods need State's full
// definition.
class WebView2Controller;

namespace {

// A page that never reports its first frame (scripts off) is shown this long after its load.
constexpr std::chrono::seconds kFirstFrameGrace{1};

// Gives the system's text followed by the code, such as "... (0x80004005)". The code takes ten
// characters and a terminator, so it fits the buffer.
std::string hresultText(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return errorText(static_cast<unsigned long>(result)) + " (" + code + ")";
}

std::string traceAddress(const std::optional<std::string>& uri) { return uri ? *uri : "(none)"; }

// Answers the runtime's getters with what the environment was asked to start with.
class EnvironmentOptions final : public wv2::ComObject<wv2::ICoreWebView2EnvironmentOptions> {
 public:
  EnvironmentOptions(std::wstring arguments, std::wstring targetVersion)
      : ComObject(wv2::kIidEnvironmentOptions),
        arguments_(std::move(arguments)),
        targetVersion_(std::move(targetVersion)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* out) override {
    return wv2::giveString(arguments_, out);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* out) override { return wv2::giveString(language_, out); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value != nullptr ? value : L"";
    return S_OK;
  }
  // The runtime refuses options without a target version; the installed one always fits.
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* out) override {
    return wv2::giveString(targetVersion_, out);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    targetVersion_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* out) override {
    // COM getters report a null out pointer as an error instead of writing through it.
    if (out == nullptr) return E_POINTER;
    *out = FALSE;
    return S_OK;
  }
  // The value is accepted but not stored: the getter above answers FALSE whatever was put.
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

 private:
  std::wstring arguments_;
  std::wstring language_;
  std::wstring targetVersion_;
};

}  // namespace

// Folder and settings are taken by value because the coroutine suspends below, when a caller's own
// objects may already be gone. Each failure leaves as an exception to whoever awaits it.
asio::awaitable<std::shared_ptr<WebView2Environment>> startWebView2Environment(
    std::filesystem::path folder, BrowserSettings settings) {
  auto client = findInstalledWebView2();
  if (!client) throw std::runtime_error("The embedded browser's runtime (WebView2) is not installed");
  // Stays loaded for the life of the process: the runtime's objects live in it.
  HMODULE library = ::LoadLibraryW(client->library.c_str());
  if (library == nullptr) {
    throw std::runtime_error("The WebView2 runtime " + client->version + " cannot be loaded: " +
                             errorText(::GetLastError()));
  }
  auto create = reinterpret_cast<wv2::CreateEnvironmentEntry>(
      reinterpret_cast<void*>(::GetProcAddress(library, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (create == nullptr) {
    throw std::runtime_error("The WebView2 runtime " + client->version + " has no entry to start it");
  }

  // The handler captures a copy of this while the coroutine waits on the original; both stand for
  // the same pending result.
  Completion<ComRef<wv2::ICoreWebView2Environment>> started;
  auto handler = wv2::completedHandler<wv2::ICoreWebView2Environment*>(
      wv2::kIidEnvironmentCompletedHandler,
      [started](HRESULT result, wv2::ICoreWebView2Environment* environment) mutable {
        if (FAILED(result) || environment == nullptr) {
          // Stored rather than thrown: this runs inside a runtime callback, and the exception
          // surfaces where the coroutine waits.
          started.fail(std::make_exception_ptr(
              std::runtime_error("The WebView2 browser did not start: " + hresultText(result))));
          return;
        }
        // The runtime only lends the pointer for the length of the call, so keeping it takes a
        // reference of our own.
        started.complete(ComRef<wv2::ICoreWebView2Environment>::share(environment));
      });
  auto options = ComRef<wv2::ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(
      toUtf16(environmentArgumentsFor(settings)), toUtf16(client->version)));
  HRESULT result = create(TRUE, 0, folder.c_str(), options.get(), handler.get());
  // Starting can fail in two places: at once, through this result, or later, through the handler.
  // Throwing here skips the wait for a handler that may not be called.
  if (FAILED(result)) {
    throw std::runtime_error("The WebView2 browser did not start: " + hresultText(result));
  }
  auto environment = co_await started.wait();
  trace("browser runtime " + client->version + " started");
  co_return std::make_shared<WebView2Environment>(std::move(folder), std::move(environment));
}

// Everything a view's runtime callbacks reach. The runtime's handlers hold it weakly, so nothing
// runs for a view that is gone.
struct WebView2BrowserView::State : std::enable_shared_from_this<WebView2BrowserView::State> {
  std::shared_ptr<WebView2Environment> environment;
  WebView2Settings settings;
  // Emptied by close, so a callback is copied out before it is called and a missing one is tested
  // for.
  BrowserCallbacks callbacks;
  // Made once per view. The bridge script gets it in created and onWebMessage compares it, so it
  // must not change in between.
  std::string secret = newBridgeSecret();
  // Exists from the view's construction, before there is a browser behind it.
  std::shared_ptr<WebView2Controller> controller;
  // Null, like webView, until the runtime has created the browser and again after close; code that
  // can run outside that span tests them first.
  ComRef<wv2::ICoreWebView2Controller> host;
  ComRef<wv2::ICoreWebView2> webView;
  HWND parent = nullptr;
  // Remembers the latest placement, so one made before the browser exists is applied in created.
  RECT bounds{0, 0, 0, 0};
  bool shown = false;
  bool painted = false;
  // Goes from false to true once and never back. Callbacks test it after taking their strong
  // reference, since State can outlive its view for as long as something holds it.
  bool closed = false;
  // Starts outside the range of reported values, so the first one counts as a change.
  int progress = -1;
  std::map<UINT64, std::string> navigations;  // navigation id -> requested address
  // Holds the timer that stands in for a missing first-frame report. It is set by a finished load
  // and emptied by markPainted, a dead page process or close.
  std::optional<DelayedAction> paintFallback;

  // Gives none when there is no browser or the address is empty, so callers treat both as having
  // no page.
  std::optional<std::string> source() const {
    if (!webView) return std::nullopt;
    LPWSTR text = nullptr;
    auto uri = wv2::takeString(webView->get_Source(&text), text);
    if (uri && uri->empty()) return std::nullopt;
    return uri;
  }
  // Two conditions must hold: the owner wants the view shown and the page has painted. Whatever
  // changes either flag calls this afterwards, or the window keeps its old state.
  void updateVisibility() {
    if (host) host->put_IsVisible(shown && painted ? TRUE : FALSE);
  }
  // Reached from the page's own report or from the fallback timer, whichever comes first. The
  // second finds painted set and changes nothing.
  void markPainted() {
    // Cancelled, not only dropped: left running, it would show a view whose page died since.
    if (paintFallback) paintFallback->cancel();
    paintFallback.reset();
    if (painted) return;
    painted = true;
    trace("web view shown from its first frame " + traceAddress(source()));
    updateVisibility();
  }
  // Drops repeats, so a load normally reports 10, 50 and 100 once each. The next load starts again
  // at 10, which differs from the last 100.
  void setProgress(int value) {
    if (value == progress) return;
    progress = value;
    if (value == 100) trace("progress 100 " + traceAddress(source()));
    // Copies: a callback may destroy the view (and these members) while it runs.
    if (auto sink = callbacks.onProgressChanged) invokeGuarded([&] { sink(value); });
  }
  void reportLoadError(const std::string& uri, const std::string& description) {
    trace("load failed " + uri + ": " + description);
    if (auto sink = callbacks.onLoadError) invokeGuarded([&] { sink(uri, description); });
  }

  void start(std::string initialUrl);
  void created(ComRef<wv2::ICoreWebView2Controller> created, std::string initialUrl);
  void applySettings();
  void subscribe();
  void onNavigationStarting(wv2::ICoreWebView2NavigationStartingEventArgs* args, bool topLevel);
  void onNavigationCompleted(wv2::ICoreWebView2NavigationCompletedEventArgs* args);
  void onPermissionRequested(wv2::ICoreWebView2PermissionRequestedEventArgs* args);
  void onProcessFailed(wv2::ICoreWebView2ProcessFailedEventArgs* args);
  void onWebMessage(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
  void close();
};

// The application's handle on one view: handlers, loads, history and scripts. It outlives the
// view safely: once the view is gone, loads fail and scripts are dropped.
class WebView2Controller final : public BrowserController {
 public:
  // Held weakly because State owns this controller: a strong reference would form a cycle and
  // neither would be freed.
  explicit WebView2Controller(std::weak_ptr<WebView2BrowserView::State> state) : state_(std::move(state)) {}

  // Touches only the dispatcher, so handlers can be added before the browser exists or after the
  // view has closed.
  void addJavaScriptHandler(const std::string& name, JsHandler handler) override {
    dispatcher_.addHandler(name, std::move(handler));
  }
  void setCallPolicy(CallPolicy policy) override { dispatcher_.setPolicy(std::move(policy)); }

  // Success means the runtime accepted the address; how the load ends is told through the view's
  // callbacks. An asio awaitable does not start until it is awaited, so the string passed in must
  // live until then.
  asio::awaitable<void> loadUrl(const std::string& url) override {
    HRESULT result = liveWebView()->Navigate(toUtf16(url).c_str());
    if (FAILED(result)) throw std::runtime_error("The browser cannot load " + url + ": " + hresultText(result));
    co_return;
  }
  asio::awaitable<void> loadHtml(const std::string& html, const std::string&) override {
    // The runtime's documents from text have no base address of their own (about:blank).
    HRESULT result = liveWebView()->NavigateToString(toUtf16(html).c_str());
    if (FAILED(result)) throw std::runtime_error("The browser cannot show the page: " + hresultText(result));
    co_return;
  }
  // A closed or not yet created view answers false rather than throwing, unlike the loads above.
  // goBack does nothing in the same case.
  asio::awaitable<bool> canGoBack() override {
    auto state = state_.lock();
    BOOL can = FALSE;
    if (state && state->webView && !state->closed) state->webView->get_CanGoBack(&can);
    co_return can != FALSE;
  }
  asio::awaitable<void> goBack() override {
    auto state = state_.lock();
    if (state && state->webView && !state->closed) state->webView->GoBack();
    co_return;
  }
  void evaluateJavascript(const std::string& script) override {
    auto state = state_.lock();
    if (!state || !state->webView || state->closed) return;
    // The caller does not wait for the result, and a failing script is the page's.
    auto ignored = wv2::completedHandler<LPCWSTR>(wv2::kIidExecuteScriptCompletedHandler, nullptr);
    state->webView->ExecuteScript(toUtf16(script).c_str(), ignored.get());
  }

  BridgeDispatcher& dispatcher() { return dispatcher_; }

 private:
  // Returns a reference of its own, which keeps the page object alive for the whole call made on
  // it even if close drops the view's reference meanwhile.
  ComRef<wv2::ICoreWebView2> liveWebView() const {
    auto state = state_.lock();
    if (!state || !state->webView || state->closed) throw std::runtime_error("The browser view is closed");
    return state->webView;
  }

  std::weak_ptr<WebView2BrowserView::State> state_;
  // Lives here and not in State, so a call still running when the view goes away keeps a valid
  // dispatcher through its controller.
  BridgeDispatcher dispatcher_;
};

// Asks the runtime for the browser and returns at once; created continues when the answer arrives.
// The handler holds State weakly, so a pending creation does not keep a closed view alive.
void WebView2BrowserView::State::start(std::string initialUrl) {
  std::weak_ptr<State> weak = weak_from_this();
  auto handler = wv2::completedHandler<wv2::ICoreWebView2Controller*>(
      wv2::kIidControllerCompletedHandler,
      [weak, initialUrl](HRESULT result, wv2::ICoreWebView2Controller* created) {
        auto state = weak.lock();
        if (!state || state->closed) {
          // The view went away while its browser was being made. Nothing else refers to that
          // browser, so it is closed here.
          if (created != nullptr) created->Close();
          return;
        }
        if (FAILED(result) || created == nullptr) {
          debugLog("The browser view could not be created: " + hresultText(result));
          return;
        }
        state->created(ComRef<wv2::ICoreWebView2Controller>::share(created), initialUrl);
      });
  HRESULT result = environment->get()->CreateCoreWebView2Controller(parent, handler.get());
  if (FAILED(result)) debugLog("The browser view could not be created: " + hresultText(result));
}

// The steps are ordered: placement and settings first, then the event handlers, then the script,
// and the first load last, so the first page already runs under the settings and its events are
// heard.
void WebView2BrowserView::State::created(ComRef<wv2::ICoreWebView2Controller> created,
                                         std::string initialUrl) {
  host = std::move(created);
  host->get_CoreWebView2(webView.put());
  // The host is kept even without a page, so close still shuts it down.
  if (!webView) {
    debugLog("The browser view has no page");
    return;
  }
  host->put_Bounds(bounds);
  // Normally still hides the view here: painted is false until the page reports a frame or the
  // fallback fires.
  updateVisibility();
  applySettings();
  subscribe();

  // The bridge script must be in place before the first document: the application learns of the
  // controller (and registers its handlers), then the page starts loading.
  std::weak_ptr<State> weak = weak_from_this();
  // Runs once the runtime has taken the script. A failure is logged and the steps below go on, so
  // the application still gets its controller.
  auto added = wv2::completedHandler<LPCWSTR>(
      wv2::kIidAddScriptCompletedHandler, [weak, initialUrl](HRESULT result, LPCWSTR) {
        auto state = weak.lock();
        if (!state || state->closed) return;
        if (FAILED(result)) debugLog("The bridge script could not be added: " + hresultText(result));
        std::shared_ptr<BrowserController> controller = state->controller;
        auto callbacks = state->callbacks;  // the callback may destroy the view while it runs
        if (callbacks.onCreated) invokeGuarded([&] { callbacks.onCreated(controller); });
        // Tested again because onCreated may have closed the view, which leaves webView null. With
        // an empty address nothing is loaded here; the application can load through the controller
        // it just received.
        if (state->closed || initialUrl.empty()) return;
        state->webView->Navigate(toUtf16(initialUrl).c_str());
      });
  HRESULT result =
      webView->AddScriptToExecuteOnDocumentCreated(toUtf16(webView2BridgeScript(secret)).c_str(), added.get());
  if (FAILED(result)) debugLog("The bridge script could not be added: " + hresultText(result));
}

void WebView2BrowserView::State::applySettings() {
  ComRef<wv2::ICoreWebView2Settings> values;
  // Without a settings object the runtime's defaults stay in force and the background is left
  // alone too.
  if (FAILED(webView->get_Settings(values.put())) || !values) return;
  values->put_IsScriptEnabled(settings.scriptEnabled);
  values->put_IsWebMessageEnabled(settings.webMessageEnabled);
  values->put_AreDefaultScriptDialogsEnabled(settings.defaultScriptDialogsEnabled);
  values->put_IsStatusBarEnabled(settings.statusBarEnabled);
  values->put_AreDevToolsEnabled(settings.devToolsEnabled);
  values->put_AreDefaultContextMenusEnabled(settings.defaultContextMenusEnabled);
  values->put_AreHostObjectsAllowed(settings.hostObjectsAllowed);
  values->put_IsZoomControlEnabled(settings.zoomControlEnabled);
  values->put_IsBuiltInErrorPageEnabled(settings.builtInErrorPageEnabled);
  // Later settings exist only in newer runtimes: each is set where the runtime has it.
  if (auto withUserAgent = values.query<wv2::ICoreWebView2Settings>(wv2::kIidSettings2)) {
    LPWSTR text = nullptr;
    auto own = wv2::takeString(withUserAgent->get_UserAgent(&text), text);
    // The runtime's own user agent is read first because the application's name is added to it; if
    // it cannot be read, it is left unchanged.
    if (own) {
      withUserAgent->put_UserAgent(
          toUtf16(userAgentWithApplication(*own, settings.applicationNameForUserAgent)).c_str());
    }
  }
  if (auto withKeys = values.query<wv2::ICoreWebView2Settings>(wv2::kIidSettings3)) {
    withKeys->put_AreBrowserAcceleratorKeysEnabled(settings.browserAcceleratorKeysEnabled);
  }
  if (auto withAutofill = values.query<wv2::ICoreWebView2Settings>(wv2::kIidSettings4)) {
    withAutofill->put_IsPasswordAutosaveEnabled(settings.passwordAutosaveEnabled);
    withAutofill->put_IsGeneralAutofillEnabled(settings.generalAutofillEnabled);
  }
  if (auto withPinch = values.query<wv2::ICoreWebView2Settings>(wv2::kIidSettings5)) {
    withPinch->put_IsPinchZoomEnabled(settings.pinchZoomEnabled);
  }
  if (auto withReputation = values.query<wv2::ICoreWebView2Settings>(wv2::kIidSettings8)) {
    withReputation->put_IsReputationCheckingRequired(settings.reputationCheckingRequired);
  }
  // Transparent until the page paints, so what the window draws below shows through.
  if (settings.transparentBackground) {
    // The background belongs to the controller interface, so this query goes to host and not to
    // the settings object.
    if (auto withBackground = host.query<wv2::ICoreWebView2Controller>(wv2::kIidController2)) {
      withBackground->put_DefaultBackgroundColor(wv2::Color{0, 0, 0, 0});
    }
  }
}

// Connects runtime events to State. The handlers capture a weak reference: a strong one would let
// the browser keep its own view alive, as State owns the browser that holds the handlers.
void WebView2BrowserView::State::subscribe() {
  std::weak_ptr<State> weak = weak_from_this();
  // Each event reaches the view's state while it exists and is open.
  auto on = [weak](auto member) {
    return [weak, member](wv2::ICoreWebView2*, auto* args) {
      // The strong reference lasts until the member returns, so State stays valid even if an
      // application callback destroys the view midway.
      auto state = weak.lock();
      if (!state || state->closed) return;
      // A C++ exception must not travel through the runtime's COM frames, so it is caught and
      // reported at this boundary.
      try {
        ((*state).*member)(args);
      } catch (...) {
        reportFrameworkError(std::current_exception());
      }
    };
  };
  // Reused for every subscription and not kept, since no handler is removed individually; after
  // close the handlers' own checks stop them.
  wv2::EventToken token;
  // The same navigation rules for the page and its frames; only the page's own loads are told.
  using StartingArgs = wv2::ICoreWebView2NavigationStartingEventArgs;
  auto starting = [weak](bool topLevel) {
    return wv2::eventHandler<StartingArgs>(wv2::kIidNavigationStartingEventHandler,
                                           [weak, topLevel](wv2::ICoreWebView2*, StartingArgs* args) {
                                             if (auto state = weak.lock(); state && !state->closed) {
                                               state->onNavigationStarting(args, topLevel);
                                             }
                                           });
  };
  // The temporary handler lives until the end of this statement; by COM's rules the runtime takes
  // its own reference if it keeps it.
  webView->add_NavigationStarting(starting(true).get(), &token);
  webView->add_FrameNavigationStarting(starting(false).get(), &token);
  webView->add_ContentLoading(
      wv2::eventHandler<IUnknown>(wv2::kIidContentLoadingEventHandler,
                                  [weak](wv2::ICoreWebView2*, IUnknown*) {
                                    // The middle step: 10 is sent when the load starts and 100
                                    // when it completes.
                                    if (auto state = weak.lock(); state && !state->closed) state->setProgress(50);
                                  }).get(),
      &token);
  // Serves two events, so a navigation that raises both tells the application twice, possibly with
  // the same address.
  auto visited = [weak](wv2::ICoreWebView2*, IUnknown*) {
    auto state = weak.lock();
    if (!state || state->closed || !state->callbacks.onUpdateVisitedHistory) return;
    auto uri = state->source();
    auto callbacks = state->callbacks;
    invokeGuarded([&] { callbacks.onUpdateVisitedHistory(uri); });
  };
  webView->add_SourceChanged(wv2::eventHandler<IUnknown>(wv2::kIidSourceChangedEventHandler, visited).get(), &token);
  webView->add_HistoryChanged(wv2::eventHandler<IUnknown>(wv2::kIidHistoryChangedEventHandler, visited).get(), &token);
  webView->add_NavigationCompleted(
      wv2::eventHandler<wv2::ICoreWebView2NavigationCompletedEventArgs>(
          wv2::kIidNavigationCompletedEventHandler, on(&State::onNavigationCompleted)).get(),
      &token);
  webView->add_PermissionRequested(
      wv2::eventHandler<wv2::ICoreWebView2PermissionRequestedEventArgs>(
          wv2::kIidPermissionRequestedEventHandler, on(&State::onPermissionRequested)).get(),
      &token);
  webView->add_ProcessFailed(
      wv2::eventHandler<wv2::ICoreWebView2ProcessFailedEventArgs>(
          wv2::kIidProcessFailedEventHandler, on(&State::onProcessFailed)).get(),
      &token);
  webView->add_WebMessageReceived(
      wv2::eventHandler<wv2::ICoreWebView2WebMessageReceivedEventArgs>(
          wv2::kIidWebMessageReceivedEventHandler, on(&State::onWebMessage)).get(),
      &token);
  webView->add_NewWindowRequested(
      wv2::eventHandler<wv2::ICoreWebView2NewWindowRequestedEventArgs>(
          wv2::kIidNewWindowRequestedEventHandler,
          [weak](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
            // The shell has one window per view: a page that asks for another gets none.
            LPWSTR text = nullptr;
            auto uri = wv2::takeString(args->get_Uri(&text), text);
            auto state = weak.lock();
            // A view that no longer exists counts as refusing. When windows are allowed the event
            // is left unhandled, and the runtime opens the window itself.
            bool allowed = state && state->settings.newWindowsAllowed;
            if (!allowed) args->put_Handled(TRUE);
            trace(std::string(allowed ? "new window allowed " : "new window refused ") + traceAddress(uri));
          }).get(),
      &token);
}

// Asks the application about the address first, then records and announces the load if it belongs
// to the page itself.
void WebView2BrowserView::State::onNavigationStarting(wv2::ICoreWebView2NavigationStartingEventArgs* args,
                                                      bool topLevel) {
  LPWSTR text = nullptr;
  auto uri = wv2::takeString(args->get_Uri(&text), text);
  // With no callback installed navigation is allowed. An installed one is asked with cancel as the
  // fallback answer, so a callback that fails does not let the page through.
  NavigationDecision answer = callbacks.onNavigation
                                  ? askGuarded(callbacks.onNavigation, NavigationDecision::cancel, uri)
                                  : NavigationDecision::allow;
  trace(std::string("navigation ") + (answer == NavigationDecision::allow ? "allowed " : "cancelled ") +
        traceAddress(uri));
  // A cancelled address is dropped: it is handed to no other program.
  if (answer != NavigationDecision::allow) {
    args->put_Cancel(TRUE);
    return;
  }
  // Frames obey the decision above but take no part in progress, load start or the address table.
  if (!topLevel) return;
  UINT64 id = 0;
  args->get_NavigationId(&id);
  // An id announced again overwrites its entry, so the table keeps the latest address for that
  // navigation.
  navigations[id] = uri.value_or("");
  trace("load started " + traceAddress(uri));
  setProgress(10);
  // If the progress callback closed the view, close has emptied the callbacks and this test stops
  // the announcement.
  if (callbacks.onLoadStart) {
    auto callbacksCopy = callbacks;
    invokeGuarded([&] { callbacksCopy.onLoadStart(uri); });
  }
}

// Sorts the end of a load into one of three results: finished (including pages sent with an HTTP
// error status), interrupted, or failed. Addresses and callbacks are read before anything is told
// to the application.
void WebView2BrowserView::State::onNavigationCompleted(wv2::ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = FALSE;
  int status = 0;
  UINT64 id = 0;
  args->get_IsSuccess(&success);
  args->get_WebErrorStatus(&status);
  args->get_NavigationId(&id);
  std::string requested;
  // Taken out on completion so the table does not grow. A cancelled navigation was never entered,
  // and its address stays empty here.
  if (auto it = navigations.find(id); it != navigations.end()) {
    requested = it->second;
    navigations.erase(it);
  }
  int httpStatus = 0;
  // The HTTP status needs a later interface. Where that is missing it stays 0, and the runtime's
  // success flag alone decides.
  if (auto withStatus = ComRef<wv2::ICoreWebView2NavigationCompletedEventArgs>::share(args)
                            .query<wv2::ICoreWebView2NavigationCompletedEventArgs>(
                                wv2::kIidNavigationCompletedEventArgs2)) {
    withStatus->get_HttpStatusCode(&httpStatus);
  }
  // Read before any callback runs: after close there is no page left to ask.
  auto uri = source();
  auto callbacksCopy = callbacks;  // a callback may destroy the view while it runs
  std::weak_ptr<State> weak = weak_from_this();
  setProgress(100);
  // The local copy still holds its callbacks after close has emptied the view's, so this test is
  // what stops the rest when the progress callback closed the view.
  if (closed) return;

  if (httpStatus >= 400) {
    // The server answered with an error status: the page stays as the server sent it.
    if (callbacksCopy.onHttpError) {
      invokeGuarded([&] { callbacksCopy.onHttpError(requested.empty() ? uri.value_or("") : requested,
                                                    httpStatusText(httpStatus)); });
    }
    // The server did answer, so this load takes the finished path. A 404 thus gives onHttpError
    // with "404 Not Found" and then onLoadStop, but no onLoadError.
    success = TRUE;
  }
  if (success) {
    // Starts one timer at most: a page already painted needs none, and a second load finishing
    // while one is pending keeps the first.
    if (!painted && !paintFallback) {
      paintFallback.emplace(kFirstFrameGrace, [weak] {
        if (auto state = weak.lock(); state && !state->closed) state->markPainted();
      });
    }
    trace("load finished " + traceAddress(uri));
    if (callbacksCopy.onLoadStop) invokeGuarded([&] { callbacksCopy.onLoadStop(uri); });
    return;
  }
  // Comes after the success branch, so only real failures are sorted here. The application gets no
  // error for an interrupted load, though progress has already gone to 100.
  if (isInterruptedLoad(status)) {
    trace("load interrupted " + requested);
    return;
  }
  // Prefers the address that was asked for; the view's current one may still be the previous page.
  reportLoadError(requested.empty() ? uri.value_or("") : requested, loadErrorDescription(status));
}

// Builds a request from the asking address and the permission kind, then sets the state explicitly
// both ways, so the question is settled here and not left to the runtime's default.
void WebView2BrowserView::State::onPermissionRequested(wv2::ICoreWebView2PermissionRequestedEventArgs* args) {
  LPWSTR text = nullptr;
  auto uri = wv2::takeString(args->get_Uri(&text), text);
  int kind = wv2::kPermissionUnknown;
  args->get_PermissionKind(&kind);
  PermissionRequest asked;
  auto origin = uri ? originOf(*uri) : std::nullopt;
  // An address without an origin is presented as the text "null", so the application does not see
  // an empty string.
  asked.origin = origin ? origin->text() : "null";
  asked.resources = {permissionResourceName(kind)};
  PermissionResponse answer;
  // Geolocation with its setting off skips the question and keeps the default response. Other
  // kinds are put to the application whatever that setting says.
  if (kind != wv2::kPermissionGeolocation || settings.geolocationEnabled) {
    answer = askGuarded(callbacks.onPermissionRequest, PermissionResponse{}, asked);
  }
  trace(std::string("permission ") + (answer.grant ? "granted " : "denied ") + asked.origin);
  args->put_State(answer.grant ? wv2::kPermissionAllow : wv2::kPermissionDeny);
}

void WebView2BrowserView::State::onProcessFailed(wv2::ICoreWebView2ProcessFailedEventArgs* args) {
  int kind = -1;
  args->get_ProcessFailedKind(&kind);
  // Stays -1 on a runtime without the later interface; pageProcessDeathOf then treats an exit as a
  // crash.
  int reason = -1;
  if (auto withReason = ComRef<wv2::ICoreWebView2ProcessFailedEventArgs>::share(args)
                            .query<wv2::ICoreWebView2ProcessFailedEventArgs>(wv2::kIidProcessFailedEventArgs2)) {
    withReason->get_Reason(&reason);
  }
  // Tried first: the page's own process dying hides the view and is reported as a death, while the
  // browser's process is reported as a failed load and other kinds are only traced.
  if (auto death = pageProcessDeathOf(kind, reason)) {
    // The runtime's own error page stays hidden: the indicator shows until the next page paints.
    painted = false;
    if (paintFallback) paintFallback->cancel();  // dropping the handle alone leaves it running
    paintFallback.reset();
    updateVisibility();
    auto callbacksCopy = callbacks;  // the owner may destroy the view while it is told
    reportPageProcessDeath(callbacksCopy, source(), *death);
    return;
  }
  if (auto description = processFailureDescription(kind)) {
    // The browser's process itself: told like a failed load, so the page is replaced.
    reportLoadError(source().value_or(""), *description);
    return;
  }
  trace("browser helper process failed (kind " + std::to_string(kind) + ")");
}

// Runs one page call to its reply. Parameters are by value because the coroutine outlives the
// event that started it: the controller is held strongly so its dispatcher survives the wait, the
// view weakly so a slow handler does not keep it alive.
asio::awaitable<void> answerCall(std::shared_ptr<WebView2Controller> controller,
                                 std::weak_ptr<WebView2BrowserView::State> weak, PageMessage call,
                                 std::string origin) {
  BridgeOutcome outcome;
  try {
    outcome = co_await controller->dispatcher().call(call.name, call.arguments, origin);
  } catch (...) {
    // A failure becomes a rejected reply, so the page's promise settles instead of waiting for an
    // answer.
    outcome = BridgeOutcome{false, "", rejectionText(vz::errorText(std::current_exception()))};
  }
  // Locked only after the wait, since the view may have closed while the handler ran.
  auto state = weak.lock();
  if (!state || state->closed || !state->webView) co_return;
  // Replies go to the top-level document: only while it is still the page that called.
  auto now = state->source();
  // A page from one origin calls, the user moves on to another origin, then the handler finishes:
  // the origins differ and the result is not handed to the new page. An address without an origin
  // compares unequal too.
  if (!now || callerOrigin(*now, *now) != origin) {
    trace("bridge reply dropped: the page changed while " + call.name + " ran");
    co_return;
  }
  state->webView->PostWebMessageAsJson(toUtf16(replyMessage(call.id, outcome)).c_str());
}

// Routes a decoded message by its kind. Painted and console messages need the secret alone; a call
// must also come from the top-level page's origin, because it runs application code.
void WebView2BrowserView::State::onWebMessage(wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR text = nullptr;
  auto json = wv2::takeString(args->get_WebMessageAsJson(&text), text);
  auto message = json ? decodePageMessage(*json, secret) : std::nullopt;
  if (!message) {
    trace("bridge message refused: not from the page's bridge");
    return;
  }
  switch (message->kind) {
    case PageMessage::Kind::painted:
      markPainted();
      return;
    case PageMessage::Kind::console: {
      if (!callbacks.onConsoleMessage) return;
      ConsoleMessage line{message->level, message->text};
      auto sink = callbacks.onConsoleMessage;
      invokeGuarded([&] { sink(line); });
      return;
    }
    case PageMessage::Kind::call:
      break;
  }
  // The runtime's record of who posted the message is used, not anything the message says about
  // itself.
  LPWSTR sourceText = nullptr;
  auto messageSource = wv2::takeString(args->get_Source(&sourceText), sourceText);
  auto topLevel = source();
  auto origin = messageSource && topLevel ? callerOrigin(*messageSource, *topLevel) : std::nullopt;
  if (!origin) {
    // No reply: it would reach the top-level document, which did not make this call.
    trace("bridge message refused: not from the top-level page");
    return;
  }
  // Spawned and not waited for, so this event returns at once and several calls can be in progress
  // together, finishing in any order.
  spawn(answerCall(controller, weak_from_this(), std::move(*message), std::move(*origin)));
}

// Can be called repeatedly; calls after the first do nothing.
void WebView2BrowserView::State::close() {
  if (closed) return;
  // Set before anything is torn down, so events raised while the host closes find the view closed
  // and are ignored.
  closed = true;
  paintFallback.reset();
  // Also releases whatever the application's callbacks captured, even if something still holds
  // State.
  callbacks = BrowserCallbacks{};
  // The browser is shut down while both references are still held; they are dropped afterwards.
  if (host) host->Close();
  webView = nullptr;
  host = nullptr;
}

// Prepares State only and leaves the browser to the posted task, so no application callback can
// run before the constructor has returned.
WebView2BrowserView::WebView2BrowserView(std::shared_ptr<WebView2Environment> environment, HWND parent,
                                         const std::string& initialUrl, const BrowserSettings& settings,
                                         BrowserCallbacks callbacks)
    : state_(std::make_shared<State>()) {
  state_->environment = std::move(environment);
  state_->settings = webView2SettingsFor(settings);
  state_->callbacks = std::move(callbacks);
  state_->parent = parent;
  // The view fills its parent until place gives it other bounds. Without a parent the rectangle
  // stays empty.
  if (parent != nullptr) ::GetClientRect(parent, &state_->bounds);
  state_->controller = std::make_shared<WebView2Controller>(state_);
  // After the caller has the view in hand, and not once the view is gone.
  std::weak_ptr<State> weak = state_;
  // The address is captured as a copy because the constructor's parameter is only a reference. A
  // view destroyed before the task runs makes it do nothing.
  asio::post(loop(), [weak, initialUrl] {
    if (auto state = weak.lock(); state && !state->closed) state->start(initialUrl);
  });
}

// Detaches the view from the surface before closing it. State may live on briefly in a running
// callback, so close is called explicitly rather than left to State's destruction.
WebView2BrowserView::~WebView2BrowserView() {
  // The main window's surface must not keep a view that is gone.
  if (auto* surface = dynamic_cast<Win32Surface*>(&mainSurface())) surface->forgetWebView(this);
  state_->close();
}

// Works before the browser exists: the values are stored, start uses the parent and created
// applies the bounds.
void WebView2BrowserView::place(HWND parent, RECT bounds) {
  state_->bounds = bounds;
  // The host is moved to another window only when the parent really changes, and before the new
  // bounds are set, as those are relative to that parent.
  if (parent != state_->parent) {
    state_->parent = parent;
    if (state_->host) state_->host->put_ParentWindow(parent);
  }
  if (state_->host) state_->host->put_Bounds(bounds);
}

// Records the owner's wish; the window appears only once the page has painted as well.
void WebView2BrowserView::setShown(bool shown) {
  state_->shown = shown;
  state_->updateVisibility();
}

// Does nothing before the browser exists, and the request is not remembered for later.
void WebView2BrowserView::focus() {
  if (state_->host) state_->host->MoveFocus(0);  // programmatic
}

std::shared_ptr<BrowserController> WebView2BrowserView::controller() const { return state_->controller; }

}  // namespace vz::win32
