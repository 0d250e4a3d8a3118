/*
 * Carries a second start's arguments to the running shell as one line of JSON, and reads that line
 * back. Encoding throws when the line is too long, while decoding answers with nothing for input
 * it cannot accept, so a bad line yields no partial result.
 */
#include "engine/shell_hand_over.hpp"

#include "engine/parse_json.hpp"
#include "engine/shell_instance.hpp"
#include "engine/value.hpp"

namespace vz {

std::string encodeHandOver(const HandOver& handOver) {
  Value line = Value::object();
  line["pid"] = handOver.pid;
  line["arguments"] = handOver.arguments;
  line["activationToken"] = handOver.activationToken;
  std::string text = encodeJson(line) + "\n";
  // The newline is counted, as in decodeHandOver(), so a line of exactly the limit passes on both
  // sides.
  if (text.size() > kMaxHandOverSize) {
    throw ShellClaimError("the arguments are too long to hand over to the running shell (" +
                          std::to_string(text.size()) + " bytes, at most " + std::to_string(kMaxHandOverSize) + ")");
  }
  return text;
}

std::optional<HandOver> decodeHandOver(std::string_view line) {
  // Checked before parsing, so an oversized line costs no parsing work.
  if (line.size() > kMaxHandOverSize) return std::nullopt;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  Value value;
  try {
    value = parseJson(line);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  auto pid = value.find("pid");
  auto arguments = value.find("arguments");
  auto token = value.find("activationToken");
  // Each end() test precedes the use of its iterator. Further keys are ignored.
  if (pid == value.end() || !pid->is_number_integer() || arguments == value.end() || !arguments->is_array() ||
      token == value.end() || !token->is_string()) {
    return std::nullopt;
  }
  HandOver handOver;
  handOver.pid = pid->get<long long>();
  for (const auto& argument : *arguments) {
    // One argument that is not text, as in ["a", 1], rejects the whole line.
    if (!argument.is_string()) return std::nullopt;
    handOver.arguments.push_back(argument.get<std::string>());
  }
  handOver.activationToken = token->get<std::string>();
  return handOver;
}

// Written as a JSON array, the arguments keep their boundaries: ["a b"] and ["a","b"] stay
// distinct.
std::string handOverTakenLine(const HandOver& handOver) {
  return "A second start (pid " + std::to_string(handOver.pid) + ") handed over its arguments " +
         encodeJson(Value(handOver.arguments)) + ": raising the window";
}

}  // namespace vz
