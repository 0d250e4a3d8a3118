#include "engine/parse_json.hpp"

#include "engine/json_parse_error.hpp"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>

namespace vz {
namespace {

// The parser's own description without its "last read: '…'" excerpt, which quotes the input.
// Everything before the excerpt is the parser's fixed wording.
std::string jsonParserReasonWithoutExcerpt(const std::string& what) {
  std::string reason = what;
  if (auto column = reason.find("column "); column != std::string::npos) {
    if (auto colon = reason.find(": ", column); colon != std::string::npos) reason.erase(0, colon + 2);
  } else if (auto colon = reason.find(": "); colon != std::string::npos) {
    reason.erase(0, colon + 2);
  }
  if (auto excerpt = reason.find("; last read"); excerpt != std::string::npos) reason.erase(excerpt);
  if (reason.rfind("[json.exception", 0) == 0) return "syntax error";
  return reason;
}

// `byte` is the parser's count of characters read, the failing one included.
std::pair<std::size_t, std::size_t> jsonLineAndColumn(std::string_view text, std::size_t byte) {
  const std::size_t at = std::min(byte == 0 ? 0 : byte - 1, text.size());
  const std::string_view before = text.substr(0, at);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lineStart = before.rfind('\n');
  const std::size_t column = lineStart == std::string_view::npos ? at + 1 : at - lineStart;
  return {line, column};
}

// The parser's own tree builder, except for a number beyond the range of a double: the parser
// reports it as out_of_range quoting the number, without a place; it becomes our error at the
// number's first character. Every other failure stays the parser's parse_error.
class FiniteNumbersDomBuilder : public nlohmann::detail::json_sax_dom_callback_parser<Value> {
 public:
  FiniteNumbersDomBuilder(std::string_view text, Value& result, Value::parser_callback_t callback)
      : json_sax_dom_callback_parser(result, std::move(callback), true), text_(text) {}

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& lastToken, const Exception& error) {
    if constexpr (std::is_same_v<Exception, Value::out_of_range>) {
      // `position` counts the characters read, the number's last one included.
      const std::size_t first = position >= lastToken.size() ? position - lastToken.size() + 1 : 0;
      const auto [line, column] = jsonLineAndColumn(text_, first);
      throw JsonParseError("Invalid JSON (number out of range)", line, column);
    }
    return json_sax_dom_callback_parser::parse_error(position, lastToken, error);
  }

 private:
  std::string_view text_;
};

}  // namespace

Value parseJson(std::string_view text, JsonComments comments) {
  // The parser itself keeps its own stack; the limit protects everything that walks the value
  // afterwards. Refused while the container opens, before anything deeper is built.
  const Value::parser_callback_t depthLimit = [](int depth, Value::parse_event_t event, Value&) {
    if ((event == Value::parse_event_t::object_start || event == Value::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      throw JsonParseError("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels", 0, 0);
    }
    return true;
  };
  try {
    Value result;
    FiniteNumbersDomBuilder builder(text, result, depthLimit);
    Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true,
                     comments == JsonComments::allowed);
    return result;
  } catch (const Value::parse_error& e) {
    const auto [line, column] = jsonLineAndColumn(text, e.byte);
    throw JsonParseError("Invalid JSON (" + jsonParserReasonWithoutExcerpt(e.what()) + ")", line, column);
  }
}

}  // namespace vz
