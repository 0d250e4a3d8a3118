/*
 * Each reader looks its key up through one shared helper, checks the value's type and then returns
 * the value or throws "bad_arguments". A missing key, a value of the wrong type and arguments that
 * are no map at all fail with the same message.
 */
#include "components/method_arguments.hpp"

namespace vz::components {
namespace {

[[noreturn]] void bad(const std::string& method, const std::string& key, const char* kind) {
  throw PlatformException("bad_arguments", method + " needs \"" + key + "\" as " + kind);
}

const Value* find(const Value& arguments, const std::string& key) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : &*it;
}

}  // namespace

double numberArgument(const Value& arguments, const std::string& method, const std::string& key) {
  const Value* v = find(arguments, key);
  if (v == nullptr || !v->is_number()) bad(method, key, "a number");
  return v->get<double>();
}

int integerArgument(const Value& arguments, const std::string& method, const std::string& key) {
  const Value* v = find(arguments, key);
  if (v == nullptr || !v->is_number_integer()) bad(method, key, "an integer");
  // Read into a wider type first, so that 2147483648 is refused here instead of turning negative
  // in the cast to int.
  auto n = v->get<long long>();
  if (n < -2147483648LL || n > 2147483647LL) bad(method, key, "an integer");
  return static_cast<int>(n);
}

bool boolArgument(const Value& arguments, const std::string& method, const std::string& key) {
  const Value* v = find(arguments, key);
  if (v == nullptr || !v->is_boolean()) bad(method, key, "a boolean");
  return v->get<bool>();
}

std::string textArgument(const Value& arguments, const std::string& method, const std::string& key) {
  const Value* v = find(arguments, key);
  if (v == nullptr || !v->is_string()) bad(method, key, "a text");
  return v->get<std::string>();
}

// Returns a reference into `arguments`, not a copy: the caller must keep the map alive or copy the
// bytes.
const std::vector<std::uint8_t>& bytesArgument(const Value& arguments, const std::string& method,
                                               const std::string& key) {
  const Value* v = find(arguments, key);
  if (v == nullptr || !v->is_binary()) bad(method, key, "bytes");
  return v->get_binary();
}

}  // namespace vz::components
