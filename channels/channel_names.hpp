// Names of the platform channels between the module and the native components.
#pragma once

namespace vz::channel_names {

// Both ends of a channel must use the same text, so changing a value here breaks the connection
// until the native component changes with it.
inline constexpr const char* kWindowShell = "vavederezo/window_shell";
inline constexpr const char* kFullScreenWindow = "vavederezo/fullscreen_window";
inline constexpr const char* kPermissions = "vavederezo/permissions";
inline constexpr const char* kSystemUi = "vavederezo/system_ui";
inline constexpr const char* kLocation = "vavederezo/location";
inline constexpr const char* kFirebaseMessaging = "vavederezo/firebase_messaging";
inline constexpr const char* kBackgroundExecution = "vavederezo/background_execution";
// From here on the names lack the "vavederezo/" prefix, so code must use each constant whole and
// not assemble names from a common prefix.
inline constexpr const char* kPresentationDisplays = "presentation_displays_plugin";
inline constexpr const char* kPresentationDisplayEvents = "presentation_displays_plugin_events";
inline constexpr const char* kVivaWalletPos = "viva_wallet_pos/methods";
inline constexpr const char* kSPos = "s_pos";

}  // namespace vz::channel_names
