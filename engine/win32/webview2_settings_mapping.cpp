/*
 * Plain conversions that keep no state and call nothing in the runtime, so each result depends on
 * its arguments alone. Fields that webView2SettingsFor leaves unassigned keep the defaults of
 * WebView2Settings, for example web messages on and host objects off.
 */
#include "engine/win32/webview2_settings_mapping.hpp"

namespace vz::win32 {

WebView2Settings webView2SettingsFor(const BrowserSettings& settings) {
  WebView2Settings mapped;
  mapped.scriptEnabled = settings.javaScriptEnabled;
  mapped.statusBarEnabled = settings.statusBarEnabled;
  mapped.devToolsEnabled = settings.isInspectable;
  mapped.defaultContextMenusEnabled = settings.contextMenuEnabled;
  // One setting drives both kinds of zoom, so they cannot differ.
  mapped.zoomControlEnabled = settings.supportZoom;
  mapped.pinchZoomEnabled = settings.supportZoom;
  mapped.browserAcceleratorKeysEnabled = settings.browserAcceleratorKeysEnabled;
  mapped.passwordAutosaveEnabled = settings.passwordAutosaveEnabled;
  mapped.generalAutofillEnabled = settings.generalAutofillEnabled;
  mapped.reputationCheckingRequired = settings.reputationCheckingRequired;
  mapped.transparentBackground = settings.transparentBackground;
  mapped.applicationNameForUserAgent = settings.applicationNameForUserAgent;
  mapped.geolocationEnabled = settings.geolocationEnabled;
  // Both settings must be on; either one alone leaves new windows blocked.
  mapped.newWindowsAllowed =
      settings.supportMultipleWindows && settings.javaScriptCanOpenWindowsAutomatically;
  return mapped;
}

std::string userAgentWithApplication(const std::string& userAgent, const std::string& applicationName) {
  // An empty side yields the other unchanged, so no stray space appears: "A" with "app/1" gives "A
  // app/1", with "" just "A".
  if (applicationName.empty()) return userAgent;
  if (userAgent.empty()) return applicationName;
  return userAgent + " " + applicationName;
}

std::string environmentArgumentsFor(const BrowserSettings& settings) {
  // Media may start without a tap on the page (the customer display plays its videos on its own).
  if (!settings.mediaPlaybackRequiresUserGesture) return "--autoplay-policy=no-user-gesture-required";
  return "";
}

}  // namespace vz::win32
