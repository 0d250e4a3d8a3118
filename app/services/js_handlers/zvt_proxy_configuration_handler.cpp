/*
 * Lets the page start a ZVT server and turns the server's callbacks into scripts that raise DOM
 * events in the page. A call first reads the port, then switches the runtime service off and stops
 * the active server if there is one, and only then creates, publishes and starts the new one. The
 * callbacks hold the browser weakly, so a server that outlives it just loses its events. The reply
 * is 200 even when the server does not listen; the status handler reports that.
 */
#include "app/services/js_handlers/zvt_proxy_configuration_handler.hpp"

#include "app/services/zvt_proxy_runtime_service.hpp"
#include "engine/debug_log.hpp"
#include "engine/decimal_number.hpp"
#include "engine/utf8.hpp"
#include "zvt/zvt_server.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace vz::app {
namespace {

using vz::zvt::ZvtServer;

std::int64_t readPort(const Value& arguments) {
  const Value* config = arguments.is_array() && !arguments.empty() ? &arguments[0] : nullptr;
  if (config == nullptr || !config->is_object() || !config->contains("port") ||
      !(*config)["port"].is_number_integer()) {
    throw std::invalid_argument("Invalid argument (port): must be an integer");
  }
  const Value& port = (*config)["port"];
  // Unsigned values are handled apart because one above the signed maximum would turn negative in
  // a plain conversion; 18446744073709551615 is clamped to 9223372036854775807.
  if (port.is_number_unsigned()) {
    const auto value = port.get<std::uint64_t>();
    // Out of range either way: the server reports it as a failure to bind.
    return value > std::uint64_t(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(value);
  }
  return port.get<std::int64_t>();
}

// The page's events are fire-and-forget: a browser that is gone or refuses the script must not
// disturb the register's dialogue.
void raise(const std::weak_ptr<BrowserController>& weak, const std::string& script) {
  auto controller = weak.lock();
  if (!controller) return;
  try {
    controller->evaluateJavascript(script);
  } catch (const std::exception& e) {
    debugLog(std::string("ZVT page event not delivered: ") + e.what());
  }
}

// Sums and receipt numbers go into the script as bare numbers, while log text needs quoting. A
// reversal of 12.5 with receipt 7 gives the detail "sum: 12.5, receipt: 7".
ZvtServer::Callbacks pageCallbacks(const std::weak_ptr<BrowserController>& weak) {
  using H = ZvtProxyConfigurationHandler;
  return {
      .log =
          [weak](const std::string& line) {
            raise(weak, H::_eventScript("zvtLogEvent", "message: '" + H::_jsSingleQuoted(line) + "'"));
          },
      .payment =
          [weak](double sum) { raise(weak, H::_eventScript("zvtPaymentEvent", "sum: " + H::_jsNumber(sum))); },
      .refund =
          [weak](double sum) { raise(weak, H::_eventScript("zvtRefundEvent", "sum: " + H::_jsNumber(sum))); },
      .reversal =
          [weak](double sum, int receipt) {
            raise(weak, H::_eventScript("zvtReversalEvent", "sum: " + H::_jsNumber(sum) +
                                                                ", receipt: " + std::to_string(receipt)));
          },
  };
}

}  // namespace

// Both arguments are inserted unchanged, so text values in the detail must have gone through
// _jsSingleQuoted first.
std::string ZvtProxyConfigurationHandler::_eventScript(const std::string& eventName,
                                                       const std::string& detail) {
  return "            window.dispatchEvent(new CustomEvent(\"" + eventName + "\", {\n" +
         "              detail: {" + detail + "}\n" +
         "            }));\n" +
         "          ";
}

std::string ZvtProxyConfigurationHandler::_jsNumber(double value) { return shortestDecimalText(value); }

// Works on code points, not bytes, so that multi-byte characters are tested and copied as a whole.
// The text it's becomes it\'s; the caller adds the surrounding quotes.
std::string ZvtProxyConfigurationHandler::_jsSingleQuoted(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const utf8::CodePoint next = utf8::decode(text, i);
    const char32_t cp = next.value;
    i += next.length;
    switch (cp) {
      case U'\\': out += "\\\\"; continue;
      case U'\'': out += "\\'"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      default: break;
    }
    // U+2028 and U+2029 count as line ends in older JavaScript engines and would break the
    // literal, so they are escaped along with the control characters.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
      // Values reaching this point are at most 0x2029, so an escape is six characters plus the
      // terminator and fits.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
      out += escape;
      continue;
    }
    utf8::append(out, cp);
  }
  return out;
}

void ZvtProxyConfigurationHandler::registerOn(const std::shared_ptr<BrowserController>& controller) {
  // The controller holds this handler; a strong pointer in the capture would make a cycle that
  // keeps the browser alive.
  std::weak_ptr<BrowserController> weak = controller;
  controller->addJavaScriptHandler(
      "zvt_proxy_configuration", [weak](Value arguments) -> asio::awaitable<Value> {
        const std::int64_t port = readPort(arguments);
        if (auto previous = ZvtServer::active()) {
          co_await ZvtProxyRuntimeService::deactivateForProxy();
          co_await previous->stop();
        }
        debugLog("Start ZVT Server " + std::to_string(port));
        auto server = ZvtServer::create(pageCallbacks(weak), port);
        // Published before the start, so the status handler and the next configuration call find
        // this server even if it fails to listen.
        ZvtServer::setActive(server);
        co_await server->start();
        if (server->isListening()) co_await ZvtProxyRuntimeService::activateForProxy();
        co_return Value{{"status", 200}};
      });
}

}  // namespace vz::app
