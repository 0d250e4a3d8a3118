// The parts of the script every browser backend injects into the page that do not depend on how
// messages reach the shell: describing values as text, forwarding console output and uncaught
// errors, defining window.vavederezo, and reporting the page's first painted frame.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vz {

// Takes what the script uses later (JSON, String, Promise, Error, requestAnimationFrame,
// addEventListener) before any page script can replace it, and defines `describe(value)`.
extern const char* const kBridgeBasicsScript;
// Forwards console output and uncaught errors through `report(level, text)`, defines
// window.vavederezo with `callHandler`, and calls `reportPainted()` two animation frames after the
// document was parsed; needs `describe`, `toText`, `nextFrame` and `listen` in scope.
extern const char* const kBridgePageHooksScript;

// `script` with every "@NAME@" replaced by its value.
std::string fillScriptTemplate(std::string script,
                               const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace vz
