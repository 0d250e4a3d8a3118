/*
 * Turns a page's call into an outcome that holds either a JSON reply or a failure text. The text
 * overload parses the arguments and passes them to the other one, which checks their shape, then
 * the origin, then looks up the handler and awaits it. Exceptions from the handler become
 * rejections.
 */
#include "engine/bridge_dispatcher.hpp"

#include "engine/async/spawn.hpp"
#include "engine/json_parse_error.hpp"
#include "engine/parse_json.hpp"

namespace vz {

std::string rejectionText(const std::string& failureText) {
  static const std::string prefix = "Exception: ";
  std::string text = failureText;
  // Removes the first occurrence only: "Exception: no printer" becomes "no printer", and a text
  // without the prefix stays as it is.
  if (auto at = text.find(prefix); at != std::string::npos) text.erase(at, prefix.size());
  return text;
}

void BridgeDispatcher::addHandler(const std::string& name, JsHandler handler) {
  handlers_[name] = std::move(handler);
}

asio::awaitable<BridgeOutcome> BridgeDispatcher::call(const std::string& name,
                                                      const std::string& argumentsJson,
                                                      const std::string& origin) {
  Value arguments;
  try {
    arguments = parseJson(argumentsJson);
  } catch (const JsonParseError& e) {
    // The page learns where its text broke (or that it nests too deeply), never an excerpt.
    co_return BridgeOutcome{false, "", std::string("Bridge call with malformed arguments: ") + e.what()};
  }
  co_return co_await call(name, std::move(arguments), origin);
}

asio::awaitable<BridgeOutcome> BridgeDispatcher::call(const std::string& name, Value arguments,
                                                      const std::string& origin) {
  if (!arguments.is_array()) co_return BridgeOutcome{false, "", "Bridge call with malformed arguments"};
  // Checked before the lookup, so a refused origin gets the same answer whether or not the handler
  // exists.
  if (policy_ && !policy_(origin)) {
    co_return BridgeOutcome{false, "", "Bridge call refused: " + origin + " is not a trusted origin"};
  }
  auto it = handlers_.find(name);
  // An unknown name is no failure: the call succeeds with null.
  if (it == handlers_.end()) co_return BridgeOutcome{true, "null", ""};
  // A copy: the handler may be replaced while this call waits.
  JsHandler handler = it->second;
  std::exception_ptr failure;
  Value reply;
  try {
    reply = co_await handler(std::move(arguments));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return BridgeOutcome{false, "", rejectionText(errorText(failure))};
  co_return BridgeOutcome{true, encodeJson(reply), ""};
}

}  // namespace vz
