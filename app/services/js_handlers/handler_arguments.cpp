/*
 * Checks bridge arguments in layers: position first, then text, then JSON, each function building
 * on the one before. Failures are thrown as std::invalid_argument, except in
 * retiredHandlerFailure, which returns the text instead.
 */
#include "app/services/js_handlers/handler_arguments.hpp"

#include "engine/decimal_number.hpp"
#include "engine/json_parse_error.hpp"
#include "engine/parse_json.hpp"

#include <stdexcept>
#include <string>

namespace vz::app {

// The result refers into `arguments` and is valid only as long as that value lives. With two
// arguments, index 2 fails with "Missing argument 2".
const Value& argumentAt(const Value& arguments, std::size_t index) {
  if (!arguments.is_array() || index >= arguments.size()) {
    throw std::invalid_argument("Missing argument " + std::to_string(index));
  }
  return arguments[index];
}

std::string textArgumentAt(const Value& arguments, std::size_t index) {
  const Value& value = argumentAt(arguments, index);
  if (!value.is_string()) {
    throw std::invalid_argument("Argument " + std::to_string(index) + " is not text");
  }
  return value.get<std::string>();
}

Value jsonArgumentAt(const Value& arguments, std::size_t index) {
  const std::string text = textArgumentAt(arguments, index);
  try {
    return parseJson(text);
  } catch (const JsonParseError& e) {
    // Only where it broke: an excerpt of the text could hold part of a password, and this text
    // reaches the log and the page.
    throw std::invalid_argument(std::string("FormatException: ") + e.what());
  }
}

double decimalFromText(const std::string& text, const std::string& what) {
  // This tests whether a number was read, not its value, so "0" is accepted.
  if (auto number = parseDecimalNumber(text)) return *number;
  throw std::invalid_argument("FormatException: Invalid number (" + what + "): " + text);
}

std::string retiredHandlerFailure(const Value& arguments, const std::string& reason) {
  try {
    // The decoded value is dropped; the call is made only for the exception it may throw.
    jsonArgumentAt(arguments, 0);
  } catch (const std::exception& e) {
    return e.what();
  }
  return reason;
}

}  // namespace vz::app
