// The WebView2 browser's decisions that need no runtime: which page messages reach a handler and
// from which origin, the replies the page's script reads, the injected script, the settings the
// application's browser settings become, and the words for failures.
#include "engine/bridge_dispatcher.hpp"
#include "engine/win32/webview2_bridge_rules.hpp"
#include "engine/win32/webview2_bridge_script.hpp"
#include "engine/win32/webview2_settings_mapping.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace {

using vz::win32::PageMessage;

// The raw strings below spell this value out, so it cannot be changed here alone.
const std::string kSecret = "0123456789abcdef0123456789abcdef";

TEST(WebView2PageMessages, CallsAndConsoleLinesWithTheSecretAreRead) {
  // The arguments travel as JSON text inside a JSON string. Decoding removes one level of escaping
  // and leaves the inner text unparsed, so [{\"x\":1}] arrives as [{"x":1}].
  auto call = vz::win32::decodePageMessage(
      R"({"s":"0123456789abcdef0123456789abcdef","k":"call","i":7,"n":"printer_list","a":"[{\"x\":1}]"})",
      kSecret);
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->kind, PageMessage::Kind::call);
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->name, "printer_list");
  EXPECT_EQ(call->arguments, R"([{"x":1}])");

  auto line = vz::win32::decodePageMessage(
      R"({"s":"0123456789abcdef0123456789abcdef","k":"console","l":"WARNING","t":"low paper"})", kSecret);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->kind, PageMessage::Kind::console);
  EXPECT_EQ(line->level, "WARNING");
  EXPECT_EQ(line->text, "low paper");

  // This kind carries nothing but the secret and its name; the fields a call or a console line
  // must have are not asked for.
  auto painted = vz::win32::decodePageMessage(
      R"({"s":"0123456789abcdef0123456789abcdef","k":"painted"})", kSecret);
  ASSERT_TRUE(painted.has_value());
  EXPECT_EQ(painted->kind, PageMessage::Kind::painted);
}

TEST(WebView2PageMessages, ForgedOrMalformedMessagesAreRefused) {
  // The secret has to match in full: one entry differs in its last digit, one holds just the first
  // 16 characters, and one has a number in its place. The field types count as well: 1.5 is no
  // call number, and arguments given as a real array instead of text are refused.
  const char* refused[] = {
      // another script's post, without or with a wrong secret
      R"({"k":"call","i":1,"n":"device_identifier","a":"[]"})",
      R"({"s":"0123456789abcdef0123456789abcdee","k":"call","i":1,"n":"device_identifier","a":"[]"})",
      R"({"s":"0123456789abcdef","k":"call","i":1,"n":"device_identifier","a":"[]"})",
      R"({"s":123,"k":"call","i":1,"n":"device_identifier","a":"[]"})",
      // a call without its number, name or arguments, or with the wrong kinds
      R"({"s":"0123456789abcdef0123456789abcdef","k":"call","n":"device_identifier","a":"[]"})",
      R"({"s":"0123456789abcdef0123456789abcdef","k":"call","i":1.5,"n":"device_identifier","a":"[]"})",
      R"({"s":"0123456789abcdef0123456789abcdef","k":"call","i":1,"a":"[]"})",
      R"({"s":"0123456789abcdef0123456789abcdef","k":"call","i":1,"n":"device_identifier"})",
      R"({"s":"0123456789abcdef0123456789abcdef","k":"call","i":1,"n":"device_identifier","a":[]})",
      R"({"s":"0123456789abcdef0123456789abcdef","k":"console","l":"LOG"})",
      R"({"s":"0123456789abcdef0123456789abcdef","k":"open"})",
      R"({"s":"0123456789abcdef0123456789abcdef"})",
      // not an object, not JSON at all
      R"("0123456789abcdef0123456789abcdef")",
      R"([1,2,3])",
      "{\"s\":",
      "",
  };
  for (const char* message : refused) {
    // Refusal is an empty result, also for text that does not parse, so the caller needs no
    // exception handling for malformed JSON. The message is streamed because all entries fail on
    // this same line.
    EXPECT_EQ(vz::win32::decodePageMessage(message, kSecret), std::nullopt) << message;
  }
}

TEST(WebView2CallerOrigin, OnlyTheTopLevelDocumentsOwnOriginCalls) {
  struct Case {
    const char* source;
    const char* topLevel;
    // The origin a call is attributed to; empty means that the call is refused.
    std::optional<std::string> origin;
  };
  // Both addresses are reduced to scheme, host and port before they are compared. Path and query
  // drop out, the host is lower-cased, and :443 disappears because it is the default port of
  // https, while :8443 stays part of the origin.
  const Case cases[] = {
      {"https://shop.example/pos", "https://shop.example/pos", "https://shop.example"},
      {"https://shop.example:443/a", "https://shop.example/b?x", "https://shop.example"},
      {"https://SHOP.example/a", "https://shop.example/", "https://shop.example"},
      {"http://localhost:8443/", "http://localhost:8443/", "http://localhost:8443"},
      // a frame of another origin, another port or scheme: refused
      {"https://ads.example/frame", "https://shop.example/pos", std::nullopt},
      {"https://shop.example:8443/", "https://shop.example/", std::nullopt},
      {"http://shop.example/", "https://shop.example/", std::nullopt},
      // documents without an origin of their own
      {"about:blank", "about:blank", std::nullopt},
      {"data:text/html,<p>x</p>", "data:text/html,<p>x</p>", std::nullopt},
      {"", "https://shop.example/", std::nullopt},
      {"https://shop.example/", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vz::win32::callerOrigin(c.source, c.topLevel), c.origin) << c.source << " in " << c.topLevel;
  }
}

TEST(WebView2Replies, CarryTheCallsNumberAndTheReplyAsTextInItsKeyOrder) {
  // The comparison is on exact text, so key order counts. The reply is embedded as a string:
  // parsing it into nlohmann's default object and writing it out again would sort the keys and put
  // device_uuid before status.
  EXPECT_EQ(vz::win32::replyMessage(3, vz::BridgeOutcome{true, R"({"status":200,"device_uuid":"a"})", ""}),
            R"({"vavederezoReply":3,"ok":true,"v":"{\"status\":200,\"device_uuid\":\"a\"}"})");
  // A failed call carries its message in "e" and has no "v" at all.
  EXPECT_EQ(vz::win32::replyMessage(4, vz::BridgeOutcome{false, "", "Bridge call refused"}),
            R"({"vavederezoReply":4,"ok":false,"e":"Bridge call refused"})");
  // An empty reply is the four-letter text "null" inside the string, not a JSON null, so the page
  // can decode "v" the same way for each successful call.
  EXPECT_EQ(vz::win32::replyMessage(5, vz::BridgeOutcome{true, "null", ""}),
            R"({"vavederezoReply":5,"ok":true,"v":"null"})");
}

TEST(WebView2BridgeScript, DefinesTheBridgeInTheTopLevelDocumentOnlyWithTheSecret) {
  const std::string script = vz::win32::webView2BridgeScript(kSecret);
  // The secret sits in the script once, where its messages take it from.
  EXPECT_NE(script.find("const secret = \"" + kSecret + "\";"), std::string::npos);
  // The first and the last occurrence are the same position, so there is exactly one. The check
  // above has already ruled out that both are npos.
  EXPECT_EQ(script.find(kSecret), script.rfind(kSecret));
  EXPECT_EQ(script.find("@SECRET@"), std::string::npos);
  // A frame gets nothing: the guard comes before anything else is defined.
  auto guard = script.find("if (window.top !== window) return;");
  ASSERT_NE(guard, std::string::npos);
  EXPECT_LT(guard, script.find("Object.defineProperty(window, \"vavederezo\""));
  EXPECT_LT(guard, script.find("webview.postMessage.bind(webview)"));
  // What the shell reads and answers.
  for (const char* part : {"k: \"call\", i: id, n: toText(name), a: encoded", "k: \"console\", l: level, t: text",
                           "k: \"painted\"", "reply.vavederezoReply", "value: Object.freeze({callHandler})",
                           "[\"warn\", \"WARNING\"]", "Unhandled Promise Rejection: "}) {
    // These are literal pieces of the script, spaces included, so reformatting or renaming in the
    // script must be followed here. They tie the field names the page sends (k, i, n, a, l, t) to
    // those that decodePageMessage reads in the tests above.
    EXPECT_NE(script.find(part), std::string::npos) << part;
  }
}

TEST(WebView2Settings, TheApplicationsSettingsBecomeWebView2s) {
  vz::BrowserSettings asked;  // the shell's own: what the main page and customer display use
  asked.applicationNameForUserAgent = "vavederezo/app";
  // Apart from the user agent name, these settings are as default-constructed, so the expectations
  // below also pin the defaults of BrowserSettings. A changed default shows up here even if the
  // mapping itself is untouched.
  auto mapped = vz::win32::webView2SettingsFor(asked);
  EXPECT_TRUE(mapped.scriptEnabled);
  EXPECT_TRUE(mapped.webMessageEnabled);
  EXPECT_FALSE(mapped.devToolsEnabled);
  EXPECT_TRUE(mapped.defaultContextMenusEnabled);
  EXPECT_TRUE(mapped.statusBarEnabled);
  EXPECT_TRUE(mapped.browserAcceleratorKeysEnabled);
  EXPECT_TRUE(mapped.zoomControlEnabled);
  EXPECT_TRUE(mapped.pinchZoomEnabled);
  EXPECT_TRUE(mapped.generalAutofillEnabled);
  EXPECT_FALSE(mapped.passwordAutosaveEnabled);
  EXPECT_TRUE(mapped.reputationCheckingRequired);
  EXPECT_TRUE(mapped.transparentBackground);
  EXPECT_TRUE(mapped.geolocationEnabled);
  EXPECT_FALSE(mapped.newWindowsAllowed);
  EXPECT_FALSE(mapped.hostObjectsAllowed);
  EXPECT_FALSE(mapped.builtInErrorPageEnabled);  // the shell's own error page instead
  EXPECT_EQ(mapped.applicationNameForUserAgent, "vavederezo/app");
  // Autoplay is the one choice here that becomes a browser argument and not a field of the mapped
  // settings. With mediaPlaybackRequiresUserGesture set, as in the second half, the argument
  // string is empty.
  EXPECT_EQ(vz::win32::environmentArgumentsFor(asked), "--autoplay-policy=no-user-gesture-required");

  vz::BrowserSettings other;
  other.javaScriptEnabled = false;
  other.isInspectable = true;
  other.contextMenuEnabled = false;
  // One setting drives two: without zoom support both the zoom control and pinch zoom are off.
  other.supportZoom = false;
  other.passwordAutosaveEnabled = true;
  other.reputationCheckingRequired = false;
  other.geolocationEnabled = false;
  other.mediaPlaybackRequiresUserGesture = true;
  // These two are set together, so the expectation on newWindowsAllowed covers the pair and does
  // not tell what either one does alone.
  other.supportMultipleWindows = true;
  other.javaScriptCanOpenWindowsAutomatically = true;
  // The result replaces the earlier one completely, so nothing from the first mapping carries over
  // into the checks below.
  mapped = vz::win32::webView2SettingsFor(other);
  EXPECT_FALSE(mapped.scriptEnabled);
  EXPECT_TRUE(mapped.devToolsEnabled);
  EXPECT_FALSE(mapped.defaultContextMenusEnabled);
  EXPECT_FALSE(mapped.zoomControlEnabled);
  EXPECT_FALSE(mapped.pinchZoomEnabled);
  EXPECT_TRUE(mapped.passwordAutosaveEnabled);
  EXPECT_FALSE(mapped.reputationCheckingRequired);
  EXPECT_FALSE(mapped.geolocationEnabled);
  EXPECT_TRUE(mapped.newWindowsAllowed);
  EXPECT_EQ(vz::win32::environmentArgumentsFor(other), "");
}

TEST(WebView2Settings, TheApplicationsNameIsAppendedToTheRuntimesUserAgent) {
  const std::string own =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/120.0.0.0 Safari/537.36 Edg/120.0.2210.91";
  // The name is joined with a single blank, and only when both parts exist: an empty name leaves
  // no trailing blank and an empty user agent no leading one.
  EXPECT_EQ(vz::win32::userAgentWithApplication(own, "vavederezo/app"), own + " vavederezo/app");
  EXPECT_EQ(vz::win32::userAgentWithApplication(own, ""), own);
  EXPECT_EQ(vz::win32::userAgentWithApplication("", "vavederezo/app"), "vavederezo/app");
}

struct ProcessFailureCase {
  int kind;    // COREWEBVIEW2_PROCESS_FAILED_KIND
  int reason;  // COREWEBVIEW2_PROCESS_FAILED_REASON, -1: a runtime that gives none
  std::optional<vz::PageProcessDeath> death;
};

TEST(WebView2Failures, TheDeathOfThePagesProcessIsToldWithItsReason) {
  using vz::PageProcessDeath;
  const ProcessFailureCase cases[] = {
      {1, -1, PageProcessDeath::crashed},             // render process exited, no reason given
      {1, 3, PageProcessDeath::crashed},              // crashed
      {1, 2, PageProcessDeath::crashed},              // terminated from outside (a kill)
      {1, 0, PageProcessDeath::crashed},              // unexpected
      {1, 5, PageProcessDeath::exceededMemoryLimit},  // out of memory
      {1, 1, PageProcessDeath::unresponsive},         // ended because it hung
      {2, -1, PageProcessDeath::unresponsive},        // render process unresponsive
      {2, 1, PageProcessDeath::unresponsive},
      {0, 3, std::nullopt},   // the browser's process: a failed load, not the page's death
      {3, 3, std::nullopt},   // a frame's process: the page survives
      {6, 3, std::nullopt},   // the GPU process: the runtime restarts it
      {4, -1, std::nullopt},  // a utility process
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.reason));
    EXPECT_EQ(vz::win32::pageProcessDeathOf(c.kind, c.reason), c.death);
  }
}

TEST(WebView2Failures, LoadErrorsProcessFailuresAndPermissionsHaveTheirWords) {
  EXPECT_EQ(vz::win32::loadErrorDescription(12), "Could not connect to the server");
  EXPECT_EQ(vz::win32::loadErrorDescription(13), "The server's name could not be resolved");
  EXPECT_EQ(vz::win32::loadErrorDescription(2), "The certificate has expired");
  EXPECT_EQ(vz::win32::loadErrorDescription(0), "The page could not be loaded");
  EXPECT_EQ(vz::win32::loadErrorDescription(999), "The page could not be loaded");
  // A load stopped or replaced by a newer one is no error to show.
  EXPECT_TRUE(vz::win32::isInterruptedLoad(14));
  EXPECT_FALSE(vz::win32::isInterruptedLoad(12));

  // The page's own process is reported as its death (below), not as a failed load.
  EXPECT_EQ(vz::win32::processFailureDescription(1), std::nullopt);
  EXPECT_EQ(vz::win32::processFailureDescription(2), std::nullopt);
  EXPECT_EQ(vz::win32::processFailureDescription(0), "The browser's process ended");
  EXPECT_EQ(vz::win32::processFailureDescription(6), std::nullopt);  // a GPU process: restarted

  EXPECT_EQ(vz::win32::httpStatusText(404), "404 Not Found");
  EXPECT_EQ(vz::win32::httpStatusText(503), "503 Service Unavailable");
  EXPECT_EQ(vz::win32::httpStatusText(599), "599");

  EXPECT_EQ(vz::win32::permissionResourceName(1), "MICROPHONE");
  EXPECT_EQ(vz::win32::permissionResourceName(2), "CAMERA");
  EXPECT_EQ(vz::win32::permissionResourceName(3), "GEOLOCATION");
  EXPECT_EQ(vz::win32::permissionResourceName(4), "NOTIFICATIONS");
  EXPECT_EQ(vz::win32::permissionResourceName(6), "CLIPBOARD_READ");
  EXPECT_EQ(vz::win32::permissionResourceName(0), "UNKNOWN");
  EXPECT_EQ(vz::win32::permissionResourceName(77), "UNKNOWN");
}

}  // namespace
