#include "engine/linux/webkit_bridge_script.hpp"

#include "engine/bridge_page_script.hpp"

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
@BASICS@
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

  const reportPainted = () => {
    try { postConsole({s: secret, f: "painted"}); } catch (e) {}
  };
@HOOKS@})();
)JS";

}  // namespace

std::string bridgeScript(const std::string& secret) {
  return fillScriptTemplate(kScriptTemplate, {{"BASICS", kBridgeBasicsScript},
                                              {"HOOKS", kBridgePageHooksScript},
                                              {"BRIDGE", kBridgeMessageHandler},
                                              {"CONSOLE", kConsoleMessageHandler},
                                              {"SECRET", secret}});
}

}  // namespace vz::gtk
