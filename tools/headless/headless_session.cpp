/*
 * Turns one input line into one bridge call and prints its answer. handleLine checks the fields in
 * turn, answers an error line at the first bad one, and otherwise spawns _run, which waits for the
 * current view's controller, calls the handler and writes the reply or the error. runningCalls_
 * counts the calls in between; main() ends the loop only when it is back at zero and the input has
 * ended.
 */
#include "tools/headless/headless_session.hpp"

#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
#include "engine/json_parse_error.hpp"
#include "engine/parse_json.hpp"
#include "tools/headless/pipe_output.hpp"

#include <chrono>

namespace vz::headless {
namespace {

// Long enough for any start-up; a module that never shows its page must not hang the runner.
constexpr auto kHandlersWait = std::chrono::seconds(30);

// Without an id the key is left out, so such an error line belongs to no particular call.
void answerError(const std::optional<Value>& id, const std::string& text) {
  Value line = Value::object();
  if (id) line["id"] = *id;
  line["error"] = text;
  writeLine(line);
}

}  // namespace

void HeadlessSession::handleLineTooLong() { answerError(std::nullopt, "input line too long"); }

void HeadlessSession::handleLine(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;  // blank lines are ignored
  Value request;
  try {
    request = parseJson(line);
  } catch (const JsonParseError& e) {
    answerError(std::nullopt, std::string("malformed input line: ") + e.what());
    return;
  }
  if (!request.is_object()) {
    answerError(std::nullopt, "malformed input line: not a JSON object");
    return;
  }
  std::optional<Value> id;
  if (auto it = request.find("id"); it != request.end()) id = *it;
  // Only absence is refused: the id may be any JSON value, null included, and goes back as it
  // came.
  if (!id) {
    answerError(std::nullopt, "malformed input line: missing \"id\"");
    return;
  }
  auto call = request.find("call");
  if (call == request.end() || !call->is_string()) {
    answerError(id, "malformed input line: \"call\" must be a handler name");
    return;
  }
  Value arguments = Value::array();
  if (auto it = request.find("args"); it != request.end()) {
    if (!it->is_array()) {
      answerError(id, "malformed input line: \"args\" must be an array");
      return;
    }
    arguments = *it;
  }
  std::optional<std::string> origin;
  if (auto it = request.find("origin"); it != request.end()) {
    if (!it->is_string()) {
      answerError(id, "malformed input line: \"origin\" must be text");
      return;
    }
    origin = it->get<std::string>();
  }
  // Raised before spawn, so the call counts from the moment its line is accepted, even if the
  // input ends right after.
  ++runningCalls_;
  spawn(_run(std::move(*id), call->get<std::string>(), std::move(arguments), std::move(origin)));
}

asio::awaitable<void> HeadlessSession::_run(Value id, std::string name, Value arguments,
                                            std::optional<std::string> origin) {
  std::optional<BridgeOutcome> outcome;
  std::string failure;
  try {
    // Built before the waits: GCC 12 destroys a conditional expression's temporary twice when it
    // sits in a co_await expression.
    std::string timeoutText = "the page's handlers were not registered";
    // The limit covers only the wait for a controller; the handler's own running time is not
    // limited here.
    auto controller = co_await withTimeout(platform_.readyController(), kHandlersWait, timeoutText);
    // Asked for after the wait, so the default comes from the view that is current by then.
    std::string callOrigin = origin ? *origin : platform_.defaultOrigin();
    outcome = co_await controller->call(name, std::move(arguments), callOrigin);
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  // No co_await stands between this and the write below, so the loop cannot see zero and end
  // before the answer is out.
  --runningCalls_;
  if (!outcome) {
    answerError(id, failure);
  } else if (outcome->ok) {
    // The outcome's json is already encoded and is spliced in as it is: id 7 and json true give
    // {"id":7,"reply":true}.
    writeRawLine("{\"id\":" + encodeJson(id) + ",\"reply\":" + outcome->json + "}");
  } else {
    answerError(id, outcome->error);
  }
}

}  // namespace vz::headless
