/*
 * Turns the raw values the WebView2 runtime hands over (message text, addresses, status numbers)
 * into the decisions and words the view acts on. An incoming message goes through
 * decodePageMessage, and a call then through callerOrigin; the handler's outcome leaves through
 * replyMessage. The remaining functions translate or test a single runtime number. None of them
 * holds view state, so a result depends on the arguments alone.
 */
#include "engine/win32/webview2_bridge_rules.hpp"

#include "engine/bridge_secret.hpp"
#include "engine/url.hpp"
#include "engine/parse_json.hpp"
#include "engine/value.hpp"
#include "engine/win32/webview2_abi.hpp"

#include <cmath>
#include <map>

namespace vz::win32 {
namespace {

// A missing field and a field of another type both give none, so callers need one test and a
// wrongly typed get is not reached.
std::optional<std::string> stringField(const Value& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The call's number: a whole number the script counts up from 1.
std::optional<std::int64_t> idField(const Value& object) {
  auto it = object.find("i");
  if (it == object.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    double value = it->get<double>();
    // Accepts 3.0 as 3 and refuses 3.5. The bound lies below 2^53, where a double still holds
    // whole numbers exactly, and it also refuses infinity, which passes the floor test. NaN fails
    // the floor test, as it equals nothing.
    if (std::floor(value) == value && std::abs(value) < 9.0e15) return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

}  // namespace

// Checks run from shape to secret to kind to the kind's own fields, and the first failure gives
// none without saying which. A caller that gets a message can rely on the fields of its kind being
// filled in.
std::optional<PageMessage> decodePageMessage(std::string_view json, const std::string& secret) {
  Value message;
  try {
    message = parseJson(json);  // bounded depth: the page's arguments travel inside
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!message.is_object()) return std::nullopt;
  auto givenSecret = stringField(message, "s");
  // Compared before the kind is read, so nothing else in a message counts until it has shown the
  // view's secret.
  if (!givenSecret || !sameSecret(*givenSecret, secret)) return std::nullopt;
  auto kind = stringField(message, "k");
  if (!kind) return std::nullopt;

  PageMessage decoded;
  // With i 7, n "save" and a "[1]" this gives id 7, name "save" and arguments "[1]": the arguments
  // stay unparsed text.
  if (*kind == "call") {
    auto id = idField(message);
    auto name = stringField(message, "n");
    auto arguments = stringField(message, "a");
    if (!id || !name || !arguments) return std::nullopt;
    decoded.kind = PageMessage::Kind::call;
    decoded.id = *id;
    decoded.name = std::move(*name);
    decoded.arguments = std::move(*arguments);
    return decoded;
  }
  if (*kind == "console") {
    auto level = stringField(message, "l");
    auto text = stringField(message, "t");
    if (!level || !text) return std::nullopt;
    decoded.kind = PageMessage::Kind::console;
    decoded.level = std::move(*level);
    decoded.text = std::move(*text);
    return decoded;
  }
  if (*kind == "painted") {
    decoded.kind = PageMessage::Kind::painted;
    return decoded;
  }
  return std::nullopt;
}

// Passing one address twice gives that address's own origin, or none if it has no host; answerCall
// does so to see which page is loaded before it replies.
std::optional<std::string> callerOrigin(std::string_view messageSource, std::string_view topLevelSource) {
  auto source = originOf(messageSource);
  auto topLevel = originOf(topLevelSource);
  if (!source || !topLevel || *source != *topLevel) return std::nullopt;
  return topLevel->text();
}

// The page's script finds the waiting promise by the number, resolves it when ok is true and
// rejects it otherwise, so ok and the field beside it have to agree.
std::string replyMessage(std::int64_t id, const BridgeOutcome& outcome) {
  Value reply = Value::object();
  reply["vavederezoReply"] = id;
  reply["ok"] = outcome.ok;
  // The value travels as JSON text that the page's script parses: the reply map's key order is
  // kept exactly as the handler built it.
  if (outcome.ok) {
    reply["v"] = outcome.json;
  } else {
    reply["e"] = outcome.error;
  }
  return encodeJson(reply);
}

std::string loadErrorDescription(int webErrorStatus) {
  switch (webErrorStatus) {
    case wv2::kErrorCertificateCommonNameIsIncorrect: return "The certificate's name does not match the host";
    case wv2::kErrorCertificateExpired: return "The certificate has expired";
    case wv2::kErrorClientCertificateContainsErrors: return "The client certificate contains errors";
    case wv2::kErrorCertificateRevoked: return "The certificate was revoked";
    case wv2::kErrorCertificateIsInvalid: return "The certificate is not valid";
    case wv2::kErrorServerUnreachable: return "The server could not be reached";
    case wv2::kErrorTimeout: return "The connection timed out";
    case wv2::kErrorHttpInvalidServerResponse: return "The server's response was not valid HTTP";
    case wv2::kErrorConnectionAborted: return "The connection was aborted";
    case wv2::kErrorConnectionReset: return "The connection was reset";
    case wv2::kErrorDisconnected: return "The network connection was lost";
    case wv2::kErrorCannotConnect: return "Could not connect to the server";
    case wv2::kErrorHostNameNotResolved: return "The server's name could not be resolved";
    case wv2::kErrorOperationCanceled: return "The load was cancelled";
    case wv2::kErrorRedirectFailed: return "Following a redirect failed";
    case wv2::kErrorUnexpectedError: return "An unexpected error occurred";
    case wv2::kErrorValidAuthenticationCredentialsRequired: return "The server asks for a login";
    case wv2::kErrorValidProxyAuthenticationRequired: return "The proxy asks for a login";
    default: return "The page could not be loaded";
  }
}

std::string httpStatusText(int status) {
  static const std::map<int, const char*> kPhrases = {
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
      {410, "Gone"}, {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {429, "Too Many Requests"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
  };
  auto it = kPhrases.find(status);
  // A status missing from the table gives its number alone, with no trailing space: 418 becomes
  // "418", 503 becomes "503 Service Unavailable".
  return std::to_string(status) + (it != kPhrases.end() ? std::string(" ") + it->second : "");
}

bool isInterruptedLoad(int webErrorStatus) { return webErrorStatus == wv2::kErrorOperationCanceled; }

// An exit counts as a crash unless the reason names memory or a hang, so a missing reason (-1)
// ends as crashed. A process reported as hung is unresponsive whatever the reason.
std::optional<PageProcessDeath> pageProcessDeathOf(int processFailedKind, int reason) {
  switch (processFailedKind) {
    case wv2::kRenderProcessExited:
      if (reason == wv2::kProcessFailedOutOfMemory) return PageProcessDeath::exceededMemoryLimit;
      if (reason == wv2::kProcessFailedUnresponsive) return PageProcessDeath::unresponsive;
      return PageProcessDeath::crashed;
    case wv2::kRenderProcessUnresponsive: return PageProcessDeath::unresponsive;
    default: return std::nullopt;
  }
}

// onProcessFailed asks this after pageProcessDeathOf has given none, so a kind belongs in one of
// the two; listed in both, only the first would take effect.
std::optional<std::string> processFailureDescription(int processFailedKind) {
  if (processFailedKind == wv2::kBrowserProcessExited) return "The browser's process ended";
  return std::nullopt;
}

std::string permissionResourceName(int permissionKind) {
  switch (permissionKind) {
    case wv2::kPermissionMicrophone: return "MICROPHONE";
    case wv2::kPermissionCamera: return "CAMERA";
    case wv2::kPermissionGeolocation: return "GEOLOCATION";
    case wv2::kPermissionNotifications: return "NOTIFICATIONS";
    case wv2::kPermissionOtherSensors: return "OTHER_SENSORS";
    case wv2::kPermissionClipboardRead: return "CLIPBOARD_READ";
    case wv2::kPermissionMultipleAutomaticDownloads: return "MULTIPLE_AUTOMATIC_DOWNLOADS";
    case wv2::kPermissionFileReadWrite: return "FILE_READ_WRITE";
    case wv2::kPermissionAutoplay: return "AUTOPLAY";
    case wv2::kPermissionLocalFonts: return "LOCAL_FONTS";
    case wv2::kPermissionMidiSystemExclusive: return "MIDI_SYSEX";
    case wv2::kPermissionWindowManagement: return "WINDOW_MANAGEMENT";
    default: return "UNKNOWN";
  }
}

}  // namespace vz::win32
