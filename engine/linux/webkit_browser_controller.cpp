/*
 * Forwards the application's requests to a WebKit view and to its bridge. Handlers and the call
 * policy go to the bridge's dispatcher, which stays reachable after detach() because the
 * controller shares ownership of the bridge. The rest uses the raw view pointer, checked at each
 * use: without a view, loads throw, while history and scripts quietly do nothing.
 */
#include "engine/linux/webkit_browser_controller.hpp"

#include <stdexcept>

namespace vz::gtk {

WebKitBrowserController::WebKitBrowserController(WebKitWebView* view,
                                                 std::shared_ptr<WebKitBridge> bridge)
    : view_(view), bridge_(std::move(bridge)) {}

WebKitWebView* WebKitBrowserController::liveView() const {
  if (view_ == nullptr) throw std::runtime_error("The browser view is closed");
  return view_;
}

void WebKitBrowserController::addJavaScriptHandler(const std::string& name, JsHandler handler) {
  bridge_->dispatcher().addHandler(name, std::move(handler));
}

void WebKitBrowserController::setCallPolicy(CallPolicy policy) {
  bridge_->dispatcher().setPolicy(std::move(policy));
}

// Completes once WebKit has been asked, not when the page has loaded. The body starts at the
// await, so a closed view throws there, and url must live until then.
asio::awaitable<void> WebKitBrowserController::loadUrl(const std::string& url) {
  webkit_web_view_load_uri(liveView(), url.c_str());
  co_return;
}

asio::awaitable<void> WebKitBrowserController::loadHtml(const std::string& html,
                                                        const std::string& baseUrl) {
  // With a null base WebKit uses about:blank.
  webkit_web_view_load_html(liveView(), html.c_str(), baseUrl.empty() ? nullptr : baseUrl.c_str());
  co_return;
}

asio::awaitable<bool> WebKitBrowserController::canGoBack() {
  co_return view_ != nullptr && webkit_web_view_can_go_back(view_);
}

asio::awaitable<void> WebKitBrowserController::goBack() {
  if (view_ != nullptr) webkit_web_view_go_back(view_);
  co_return;
}

void WebKitBrowserController::evaluateJavascript(const std::string& script) {
  if (view_ == nullptr) return;
  // No callback: the caller does not wait for the result, and a failing script is the page's.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace vz::gtk
