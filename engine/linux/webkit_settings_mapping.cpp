#include "engine/linux/webkit_settings_mapping.hpp"

#include "engine/debug_log.hpp"
#include "engine/settings.hpp"

#include <string>

namespace vz::gtk {

// Settings with no WebKitGTK counterpart and why they need none: zoom (pinch zoom is always on,
// keyboard zoom is the embedder's and we add none), status bar, browser accelerator keys,
// autofill, password autosave and reputation checking (the GTK port has none of these), and
// geolocation, which is answered through permission requests.
WebKitHardwareAccelerationPolicy hardwareAccelerationPolicy() {
  // Off unless the installation asks for it: pages are drawn by the CPU, and the web process
  // draws nothing with its GL driver, which on a terminal without a GPU (a software GL) costs
  // about 110 MB and start-up time for nothing a shop's front-end needs.
  const std::string chosen = InstallationSettings::current().text("browserHardwareAcceleration");
  if (chosen == "onDemand") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
  if (chosen == "always") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  if (!chosen.empty() && chosen != "never") {
    debugLog("Unknown browserHardwareAcceleration \"" + chosen + "\" in the settings; using \"never\"");
  }
  return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

WebKitSettings* newWebKitSettings(const BrowserSettings& settings) {
  WebKitSettings* s = webkit_settings_new();
  webkit_settings_set_enable_javascript(s, settings.javaScriptEnabled);
  webkit_settings_set_media_playback_requires_user_gesture(s, settings.mediaPlaybackRequiresUserGesture);
  webkit_settings_set_enable_html5_local_storage(s, settings.domStorageEnabled);
  webkit_settings_set_enable_html5_database(s, settings.databaseEnabled);
  webkit_settings_set_enable_page_cache(s, settings.cacheEnabled);
  webkit_settings_set_javascript_can_open_windows_automatically(
      s, settings.supportMultipleWindows && settings.javaScriptCanOpenWindowsAutomatically);
  webkit_settings_set_enable_developer_extras(s, settings.isInspectable);
  webkit_settings_set_enable_write_console_messages_to_stdout(s, FALSE);
  // The shell's navigation decision allows data: addresses, and WebKit would otherwise still stop
  // a page from opening one. Such a page has an opaque origin, so it never reaches the bridge.
  webkit_settings_set_allow_top_navigation_to_data_urls(s, TRUE);
  webkit_settings_set_hardware_acceleration_policy(s, hardwareAccelerationPolicy());

  // "name/version" becomes WebKit's application details, which it appends as "name/version".
  const std::string& application = settings.applicationNameForUserAgent;
  if (!application.empty()) {
    auto slash = application.find('/');
    std::string name = application.substr(0, slash);
    std::string version = slash == std::string::npos ? std::string() : application.substr(slash + 1);
    webkit_settings_set_user_agent_with_application_details(
        s, name.c_str(), version.empty() ? nullptr : version.c_str());
  }
  return s;
}

WebKitWebsitePolicies* newWebsitePolicies(const BrowserSettings& settings) {
  return webkit_website_policies_new_with_policies(
      "autoplay",
      settings.mediaPlaybackRequiresUserGesture ? WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND
                                                : WEBKIT_AUTOPLAY_ALLOW,
      nullptr);
}

}  // namespace vz::gtk
