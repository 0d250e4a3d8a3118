/*
 * Supplies the browser side of a customer display and keeps no state of its own. The callbacks
 * wrap the window's two functions, adding log lines and a filter on where the page may navigate;
 * the script builder turns text into JavaScript for the window to run in its page.
 */
#include "components/presentation_displays/presentation_page.hpp"

#include "engine/debug_log.hpp"
#include "engine/url.hpp"
#include "engine/value.hpp"

#include <array>

namespace vz::components {
namespace {

bool isAllowedScheme(const std::optional<std::string>& url) {
  // A navigation without an address is let through, while one that cannot be parsed is cancelled,
  // as is a scheme outside the list such as "ftp".
  if (!url) return true;
  auto parsed = Url::parse(*url);
  if (!parsed) return false;
  static constexpr std::array kSchemes = {"http", "https", "file", "chrome", "data", "javascript",
                                          "about"};
  for (const char* scheme : kSchemes) {
    if (parsed->scheme == scheme) return true;
  }
  return false;
}

}  // namespace

BrowserSettings presentationBrowserSettings() {
  BrowserSettings settings;
  settings.applicationNameForUserAgent = "vavederezo/app";
  return settings;
}

BrowserCallbacks presentationCallbacks(std::function<void()> loaded,
                                       std::function<void(const std::string& url)> failed) {
  BrowserCallbacks callbacks;
  callbacks.onLoadStop = [loaded = std::move(loaded)](const std::optional<std::string>&) { loaded(); };
  callbacks.onNavigation = [](const std::optional<std::string>& url) {
    return isAllowedScheme(url) ? NavigationDecision::allow : NavigationDecision::cancel;
  };
  callbacks.onConsoleMessage = [](const ConsoleMessage& message) {
    debugLog("Customer display console: " + message.level + ": " + message.text);
  };
  callbacks.onLoadError = [failed = std::move(failed)](const std::string& url, const std::string& description) {
    debugLog("Customer display could not load " + url + ": " + description);
    failed(url);
  };
  return callbacks;
}

std::string presentationDeliveryScript(const std::string& data) {
  // Encoding as JSON escapes quotes and line breaks, so the text cannot end the literal early. The
  // page receives a string: {"total":5} arrives as that text, not as an object.
  std::string literal = encodeJson(Value(data));
  // The property is set before the event is sent, so a listener that reads it already finds the
  // new text.
  return "window.vavederezoPresentationData = " + literal +
         ";\nwindow.dispatchEvent(new CustomEvent(\"vavederezoPresentationData\", {detail: " +
         literal + "}));";
}

}  // namespace vz::components
