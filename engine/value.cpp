/*
 * Dumps without indentation or ASCII escaping, so the JSON stays on one line and non-ASCII
 * characters remain UTF-8.
 */
#include "engine/value.hpp"

namespace vz {

std::string encodeJson(const Value& value) {
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::string textForm(const Value& value) {
  if (value.is_string()) return value.get<std::string>();
  return encodeJson(value);
}

}  // namespace vz
