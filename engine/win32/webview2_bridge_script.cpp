#include "engine/win32/webview2_bridge_script.hpp"

#include "engine/bridge_page_script.hpp"

namespace vz::win32 {
namespace {

// WebView2 runs document-created scripts in every frame: the script gives up at once in a frame,
// so only the top-level document gets window.vavederezo and the secret. Everything the script
// uses later is taken at document start, before any page script runs, so a page cannot swap a
// function to observe a message (with the secret) on its way out.
constexpr const char* kScriptTemplate = R"JS((() => {
  "use strict";
  if (window.top !== window) return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview || typeof webview.postMessage !== "function") return;
  const secret = "@SECRET@";
  const post = webview.postMessage.bind(webview);
  const MapType = Map;
@BASICS@
  const report = (level, text) => {
    try { post({s: secret, k: "console", l: level, t: text}); } catch (e) {}
  };

  // Calls wait here for the shell's reply, which comes back as a message with the call's number.
  const pending = new MapType();
  let lastCall = 0;
  webview.addEventListener("message", (event) => {
    const reply = event.data;
    if (!reply || typeof reply.vavederezoReply !== "number") return;
    const call = pending.get(reply.vavederezoReply);
    if (!call) return;
    pending.delete(reply.vavederezoReply);
    if (reply.ok !== true) {
      call.reject(toText(reply.e));
      return;
    }
    try {
      call.resolve(parse(reply.v));
    } catch (e) {
      call.reject(describe(e));
    }
  });

  const callHandler = (name, ...args) => new PromiseType((resolve, reject) => {
    let encoded;
    try {
      encoded = stringify(args);
    } catch (e) {
      reject(describe(e));
      return;
    }
    const id = ++lastCall;
    pending.set(id, {resolve, reject});
    try {
      post({s: secret, k: "call", i: id, n: toText(name), a: encoded});
    } catch (e) {
      pending.delete(id);
      reject(describe(e));
    }
  });

  const reportPainted = () => {
    try { post({s: secret, k: "painted"}); } catch (e) {}
  };
@HOOKS@})();
)JS";

}  // namespace

std::string webView2BridgeScript(const std::string& secret) {
  return fillScriptTemplate(kScriptTemplate, {{"BASICS", kBridgeBasicsScript},
                                              {"HOOKS", kBridgePageHooksScript},
                                              {"SECRET", secret}});
}

}  // namespace vz::win32
