#include "engine/linux/webkit_bridge_script.hpp"

namespace vz::gtk {
namespace {

// Everything the script uses later is taken at document start, before any page script runs, so a
// page cannot swap a function to observe a message (with the secret) on its way out.
constexpr const char* kScriptTemplate = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.@BRIDGE@ || !handlers.@CONSOLE@) return;
  const secret = "@SECRET@";
  const bridge = handlers.@BRIDGE@;
  const consoleChannel = handlers.@CONSOLE@;
  const postCall = bridge.postMessage.bind(bridge);
  const postConsole = consoleChannel.postMessage.bind(consoleChannel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const PromiseType = Promise;
  const ErrorType = Error;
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
    try { postConsole({s: secret, l: level, t: text}); } catch (e) {}
  };

  const callHandler = (name, ...args) => new PromiseType((resolve, reject) => {
    let encoded;
    try {
      encoded = stringify(args);
    } catch (e) {
      reject(describe(e));
      return;
    }
    postCall({s: secret, n: toText(name), a: encoded}).then((reply) => {
      try {
        resolve(parse(reply));
      } catch (e) {
        reject(describe(e));
      }
    }, (error) => {
      reject(error instanceof ErrorType ? error.message : toText(error));
    });
  });

  for (const [method, level] of [["log", "LOG"], ["info", "LOG"], ["debug", "DEBUG"],
                                 ["warn", "WARNING"], ["error", "ERROR"]]) {
    const original = console[method];
    console[method] = function (...args) {
      report(level, args.map(describe).join(" "));
      return original.apply(this, args);
    };
  }
  window.addEventListener("error", (event) => {
    const where = event.filename ? " (" + event.filename + ":" + event.lineno + ")" : "";
    report("ERROR", toText(event.message) + where);
  });
  window.addEventListener("unhandledrejection", (event) => {
    report("ERROR", "Unhandled Promise Rejection: " + describe(event.reason));
  });

  Object.defineProperty(window, "vavederezo", {
    value: Object.freeze({callHandler}), enumerable: false, configurable: false, writable: false,
  });

  // The shell draws the view once its page has produced a frame: two animation frames after the
  // document was parsed, the page has been painted at least once.
  const reportFrame = () => nextFrame(() => nextFrame(() => {
    try { postConsole({s: secret, f: "painted"}); } catch (e) {}
  }));
  if (document.readyState === "loading") {
    listen("DOMContentLoaded", reportFrame, {once: true});
  } else {
    reportFrame();
  }
})();
)JS";

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string bridgeScript(const std::string& secret) {
  std::string script = kScriptTemplate;
  replaceAll(script, "@BRIDGE@", kBridgeMessageHandler);
  replaceAll(script, "@CONSOLE@", kConsoleMessageHandler);
  replaceAll(script, "@SECRET@", secret);
  return script;
}

}  // namespace vz::gtk
