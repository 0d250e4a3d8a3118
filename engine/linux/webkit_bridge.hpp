// The JavaScript bridge of one web view: receives the injected script's calls and console lines,
// refuses messages without the view's secret (frames, forged posts), takes the caller's origin
// from the view's top-level address and hands the call to the shared dispatcher. Replies go back
// asynchronously, so a handler that waits never blocks other calls.
#pragma once

#include "engine/bridge_dispatcher.hpp"
#include "engine/browser.hpp"

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

namespace vz::gtk {

class WebKitBridge : public std::enable_shared_from_this<WebKitBridge> {
 public:
  using ConsoleSink = std::function<void(const ConsoleMessage&)>;

  // Registers the message handlers and the injected script on the view's content manager.
  WebKitBridge(WebKitUserContentManager* contentManager, ConsoleSink console);
  ~WebKitBridge();
  WebKitBridge(const WebKitBridge&) = delete;
  WebKitBridge& operator=(const WebKitBridge&) = delete;

  // The view whose top-level address is the caller's origin; none once the view is gone.
  void attach(WebKitWebView* view) { view_ = view; }
  void detach();

  BridgeDispatcher& dispatcher() { return dispatcher_; }
  // Called when the page reports that it has been painted (once per document).
  void setFrameSink(std::function<void()> sink) { frameSink_ = std::move(sink); }

 private:
  static gboolean onCall(WebKitUserContentManager*, JSCValue* message,
                         WebKitScriptMessageReply* reply, gpointer self);
  static gboolean onConsole(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self);
  bool hasSecret(JSCValue* message) const;

  WebKitUserContentManager* contentManager_;
  WebKitWebView* view_ = nullptr;
  ConsoleSink console_;
  std::function<void()> frameSink_;
  std::string secret_;
  BridgeDispatcher dispatcher_;
};

}  // namespace vz::gtk
