/*
 * Switches the device to kiosk mode and loads the address sent by the page. The payload is first
 * brought into one object form, then its address is checked, and only then are the mode, the
 * trusted origins and the browser touched, in that order. A bad address gets a 400 reply, and
 * standard exceptions become a 500 reply.
 */
#include "app/services/js_handlers/kiosk_mode_handler.hpp"

#include "app/services/kiosk_mode_service.hpp"
#include "app/services/trusted_origins.hpp"
#include "engine/json_parse_error.hpp"
#include "engine/parse_json.hpp"
#include "engine/url.hpp"

#include <stdexcept>

namespace vz::app {
namespace {

std::string trimmed(const std::string& text) {
  static constexpr const char* kWhitespace = " \t\n\r\f\v";
  auto first = text.find_first_not_of(kWhitespace);
  // Empty or blank text has no first character to keep; returning here keeps npos out of the
  // arithmetic below.
  if (first == std::string::npos) return "";
  auto last = text.find_last_not_of(kWhitespace);
  return text.substr(first, last - first + 1);
}

std::runtime_error formatException(const std::string& message) {
  return std::runtime_error("FormatException: " + message);
}

Value errorReply(int status, const std::string& message) {
  return Value{{"status", status}, {"message", message}};
}

}  // namespace

void KioskModeHandler::registerOn(const std::shared_ptr<BrowserController>& controller) {
  // The controller holds this handler, so a strong pointer in the closure would form a cycle and
  // keep the controller alive.
  std::weak_ptr<BrowserController> weak = controller;
  controller->addJavaScriptHandler("kiosk_mode", [weak](Value arguments) {
    return _handle(weak, std::move(arguments));
  });
}

Value KioskModeHandler::_parsePayload(const Value& arguments) {
  // No argument or a null counts as an empty object, which ends as 400 "Missing url" rather than
  // as a 500.
  if (!arguments.is_array() || arguments.empty() || arguments[0].is_null()) return Value::object();
  const Value& payload = arguments[0];
  if (payload.is_object()) return payload;
  if (!payload.is_string()) throw formatException("Unsupported kiosk mode payload");

  std::string text = trimmed(payload.get<std::string>());
  // Only a leading brace marks the text as JSON; any other text, even blank, is taken as the
  // address itself and wrapped as {"url": text}.
  if (!text.empty() && text.front() == '{') {
    Value decoded;
    try {
      decoded = parseJson(text);
    } catch (const JsonParseError& e) {
      throw formatException(e.what());
    }
    if (decoded.is_object()) return decoded;
    throw formatException("Unsupported kiosk mode payload");
  }
  return Value{{"url", text}};
}

asio::awaitable<Value> KioskModeHandler::_handle(std::weak_ptr<BrowserController> controller,
                                                 Value arguments) {
  // Format failures from the payload and failures of the switch both end here, so the page gets a
  // reply with a message instead of a rejected call.
  try {
    co_return co_await _switchToKioskMode(std::move(controller), std::move(arguments));
  } catch (const std::exception& e) {
    co_return errorReply(500, e.what());
  }
}

asio::awaitable<Value> KioskModeHandler::_switchToKioskMode(std::weak_ptr<BrowserController> controller,
                                                            Value arguments) {
  Value payload = _parsePayload(arguments);
  std::string url;
  // A null "url" counts as missing. The address inside an object is trimmed here, since
  // _parsePayload trims only the outer text.
  if (auto it = payload.find("url"); it != payload.end() && !it->is_null()) url = trimmed(textForm(*it));
  if (url.empty()) co_return errorReply(400, "Missing url");

  // Checked before anything changes: a refused address leaves the mode and the page as they are.
  // An address without a host has no origin to trust and nothing to load, so it is refused too.
  auto parsed = Url::parse(url);
  std::optional<Origin> origin = parsed ? parsed->origin() : std::nullopt;
  if (!parsed || (parsed->scheme != "https" && parsed->scheme != "http") || !origin) {
    co_return errorReply(400, "Invalid url");
  }

  bool nativeKioskModeEnabled = co_await KioskModeService::enable();
  // The origin is added before the load, so it is already listed when the new page starts. An
  // exception from enable() leaves the list unchanged.
  TrustedOrigins::instance().add(*origin);
  // Locked only after the wait above, because the controller may have gone meanwhile; the strong
  // pointer then keeps it alive during the load.
  auto browser = controller.lock();
  if (!browser) throw std::runtime_error("The browser is gone");
  co_await browser->loadUrl(url);
  co_return Value{{"status", 200},
                  {"url", url},
                  {"kioskMode", true},
                  {"nativeKioskModeEnabled", nativeKioskModeEnabled}};
}

}  // namespace vz::app
