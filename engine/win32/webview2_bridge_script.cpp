#include "engine/win32/webview2_bridge_script.hpp"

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
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const PromiseType = Promise;
  const ErrorType = Error;
  const MapType = Map;
  const nextFrame = window.requestAnimationFrame.bind(window);
  const listen = window.addEventListener.bind(window);

  const describe = (value) => {
    if (typeof value === "string") return value;
    if (value instanceof ErrorType || value === undefined || typeof value === "function" ||
        typeof value === "symbol" || typeof value === "bigint") {
      return toText(value);
    }
    try {
      const json = stringify(value);
      return json === undefined ? toText(value) : json;
    } catch (e) {
      return toText(value);
    }
  };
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

  for (const [method, level] of [["log", "LOG"], ["info", "LOG"], ["debug", "DEBUG"],
                                 ["warn", "WARNING"], ["error", "ERROR"]]) {
    const original = console[method];
    console[method] = function (...args) {
      report(level, args.map(describe).join(" "));
      return original.apply(this, args);
    };
  }
  listen("error", (event) => {
    const where = event.filename ? " (" + event.filename + ":" + event.lineno + ")" : "";
    report("ERROR", toText(event.message) + where);
  });
  listen("unhandledrejection", (event) => {
    report("ERROR", "Unhandled Promise Rejection: " + describe(event.reason));
  });

  Object.defineProperty(window, "vavederezo", {
    value: Object.freeze({callHandler}), enumerable: false, configurable: false, writable: false,
  });

  // The shell shows the view once its page has produced a frame: two animation frames after the
  // document was parsed, the page has been painted at least once.
  const reportFrame = () => nextFrame(() => nextFrame(() => {
    try { post({s: secret, k: "painted"}); } catch (e) {}
  }));
  if (document.readyState === "loading") {
    listen("DOMContentLoaded", reportFrame, {once: true});
  } else {
    reportFrame();
  }
})();
)JS";

}  // namespace

std::string webView2BridgeScript(const std::string& secret) {
  std::string script = kScriptTemplate;
  const std::string placeholder = "@SECRET@";
  script.replace(script.find(placeholder), placeholder.size(), secret);
  return script;
}

}  // namespace vz::win32
