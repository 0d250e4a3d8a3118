// The application's handle on one WebKit view: handlers, loads, history and scripts. It outlives
// the view safely: once the view is gone, loads fail and scripts are dropped.
#pragma once

#include "engine/browser.hpp"
#include "engine/linux/webkit_bridge.hpp"

#include <webkit2/webkit2.h>

#include <memory>

namespace vz::gtk {

class WebKitBrowserController final : public BrowserController {
 public:
  WebKitBrowserController(WebKitWebView* view, std::shared_ptr<WebKitBridge> bridge);

  void addJavaScriptHandler(const std::string& name, JsHandler handler) override;
  void setCallPolicy(CallPolicy policy) override;
  asio::awaitable<void> loadUrl(const std::string& url) override;
  asio::awaitable<void> loadHtml(const std::string& html, const std::string& baseUrl) override;
  asio::awaitable<bool> canGoBack() override;
  asio::awaitable<void> goBack() override;
  void evaluateJavascript(const std::string& script) override;

  // Called by the view when it goes away.
  void detach() { view_ = nullptr; }

 private:
  WebKitWebView* liveView() const;

  WebKitWebView* view_;  // none once the view is gone
  std::shared_ptr<WebKitBridge> bridge_;
};

}  // namespace vz::gtk
