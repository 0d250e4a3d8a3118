/*
 * Words a JSON parse failure as its reason plus the place, and stores the place beside it.
 */
#include "engine/json_parse_error.hpp"

namespace vz {
namespace {

std::string jsonParseErrorText(const std::string& reason, std::size_t line, std::size_t column) {
  if (line == 0) return reason;
  return reason + " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

JsonParseError::JsonParseError(const std::string& reason, std::size_t line, std::size_t column)
    : std::runtime_error(jsonParseErrorText(reason, line, column)), line_(line), column_(column) {}

}  // namespace vz
