// How the browser settings the application asks for map onto WebView2's: the per-view settings
// object, the controller's background, the user agent, and the browser arguments the environment
// starts with (what WebView2 keeps per environment rather than per view).
#pragma once

#include "engine/browser.hpp"

#include <string>

namespace vz::win32 {

struct WebView2Settings {
  bool scriptEnabled = true;
  bool webMessageEnabled = true;  // the bridge's transport
  bool defaultScriptDialogsEnabled = true;
  bool statusBarEnabled = true;
  bool devToolsEnabled = false;
  bool defaultContextMenusEnabled = true;
  bool hostObjectsAllowed = false;
  bool zoomControlEnabled = true;
  bool builtInErrorPageEnabled = false;  // the application shows its own error page
  bool browserAcceleratorKeysEnabled = true;
  bool passwordAutosaveEnabled = false;
  bool generalAutofillEnabled = true;
  bool pinchZoomEnabled = true;
  bool reputationCheckingRequired = true;
  bool transparentBackground = true;
  std::string applicationNameForUserAgent;
  bool geolocationEnabled = true;  // geolocation requests are denied without asking when off
  bool newWindowsAllowed = false;
};

WebView2Settings webView2SettingsFor(const BrowserSettings& settings);

// The runtime's own user agent with the application's name appended ("... vavederezo/app").
std::string userAgentWithApplication(const std::string& userAgent, const std::string& applicationName);

// Command-line arguments for the browser process of an environment whose views use `settings`.
std::string environmentArgumentsFor(const BrowserSettings& settings);

}  // namespace vz::win32
