// The script injected at document start into the top frame of every page: it defines
// window.vavederezo.callHandler and forwards console output and uncaught errors. Both post to
// native message handlers with the view's secret, which only this script's closure holds, so a
// frame or a page script posting on its own is told apart from a real call.
#pragma once

#include <string>

namespace vz::gtk {

inline constexpr const char* kBridgeMessageHandler = "vavederezoBridge";
inline constexpr const char* kConsoleMessageHandler = "vavederezoConsole";

std::string bridgeScript(const std::string& secret);

}  // namespace vz::gtk
