// What the WebView2 bridge decides without the runtime: reading the page's messages, telling
// whether a call comes from the top-level page, the reply the page's script expects, and the
// words for load errors, crashed processes and permission kinds.
#pragma once

#include "engine/bridge_dispatcher.hpp"
#include "engine/browser.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::win32 {

struct PageMessage {
  enum class Kind { call, console, painted };
  Kind kind = Kind::call;
  std::int64_t id = 0;    // call: the number the reply must carry
  std::string name;       // call: the handler's name
  std::string arguments;  // call: the JSON text of the argument array
  std::string level;      // console: "LOG", "DEBUG", "WARNING", "ERROR"
  std::string text;       // console: the line
};

// The message the runtime reports (its JSON text), when it is one of the bridge script's and
// carries `secret`; none for anything else (another script's post, a forged or malformed one).
std::optional<PageMessage> decodePageMessage(std::string_view json, const std::string& secret);

// The origin a bridge call is accepted from: the message's source must be the top-level
// document's origin (both addresses with a host). None when they differ or either has none, so
// frames of another origin and opaque documents (about:blank, data:) never reach a handler.
std::optional<std::string> callerOrigin(std::string_view messageSource, std::string_view topLevelSource);

// The JSON the page's script takes as the answer to call `id`.
std::string replyMessage(std::int64_t id, const BridgeOutcome& outcome);

// The description a failed load reports for the runtime's web error status.
std::string loadErrorDescription(int webErrorStatus);
// Whether a failed navigation only ended because it was stopped or replaced (no error to show).
bool isInterruptedLoad(int webErrorStatus);
// How the page's own process died, for the failures the page is loaded again after (its render
// process exited or hung); `reason` is the runtime's, or -1 when it gives none. None for the
// others (processFailureDescription).
std::optional<PageProcessDeath> pageProcessDeathOf(int processFailedKind, int reason);
// The description of a failed process that leaves the page blank and is not the page's own (the
// browser's process); none for failures the page survives (a utility or GPU process the runtime
// restarts, a frame's process).
std::optional<std::string> processFailureDescription(int processFailedKind);

// The response text of an error status for the console ("404 Not Found", or "599" alone).
std::string httpStatusText(int status);

// The resource name the application sees for a permission kind ("CAMERA", "GEOLOCATION", ...).
std::string permissionResourceName(int permissionKind);

}  // namespace vz::win32
