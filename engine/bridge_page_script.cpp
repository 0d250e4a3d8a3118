/*
 * Supplies the page-side JavaScript fragments and the text substitution that completes them. Both
 * fragments are meant for one scope with the basics first, because the hooks use `describe`,
 * `toText`, `nextFrame` and `listen`. The surrounding script has to define `report`, `callHandler`
 * and `reportPainted`, which the hooks use but do not declare.
 */
#include "engine/bridge_page_script.hpp"

namespace vz {

// Strings pass through `describe` unquoted, while {a:1} becomes {"a":1}. Errors take the `toText`
// path because their message is not enumerable and JSON would give {}. A cyclic object makes
// `stringify` throw and falls back to `toText`.
const char* const kBridgeBasicsScript = R"JS(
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
)JS";

// The object is frozen and its property is not configurable, so defining it a second time in the
// same window throws.
const char* const kBridgePageHooksScript = R"JS(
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
  const reportFrame = () => nextFrame(() => nextFrame(reportPainted));
  if (document.readyState === "loading") {
    listen("DOMContentLoaded", reportFrame, {once: true});
  } else {
    reportFrame();
  }
)JS";

std::string fillScriptTemplate(std::string script,
                               const std::vector<std::pair<std::string, std::string>>& values) {
  // Pairs apply in order, so a placeholder inside an inserted value is still filled by a later
  // pair.
  for (const auto& [name, value] : values) {
    const std::string placeholder = "@" + name + "@";
    // Searching resumes behind the inserted text, so a value that contains its own placeholder
    // cannot loop forever.
    for (auto at = script.find(placeholder); at != std::string::npos;
         at = script.find(placeholder, at + value.size())) {
      script.replace(at, placeholder.size(), value);
    }
  }
  return script;
}

}  // namespace vz
