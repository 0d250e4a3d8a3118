/*
 * Converts between doubles and plain decimal text with the locale-independent `charconv`
 * functions. Parsing trims blanks, takes off the sign and checks the shape before converting; only
 * finite numbers come back.
 */
#include "engine/decimal_number.hpp"

#include <charconv>
#include <cmath>

namespace vz {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits with an optional fraction, then an optional exponent; no sign.
bool looksDecimal(std::string_view text) {
  // `digits` counts both sides of the point, so "5." and ".5" pass but "." does not.
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++exponentDigits;
    // "1e" and "1e+" are refused here.
    if (exponentDigits == 0) return false;
  }
  return i == text.size();
}

}  // namespace

std::optional<double> parseDecimalNumber(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  // `from_chars` takes no leading plus, so the sign is handled here; a second one, as in "+-5",
  // fails the shape check.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Keeps out "inf" and "nan", which `from_chars` would accept.
  if (!looksDecimal(text)) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "1e999" has a valid shape but is out of range.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

std::string shortestDecimalText(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity";
  // Fixed notation of a double needs at most about 330 characters.
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  std::string out(text, result.ptr);
  // 5 becomes "5.0", while 0.1 stays "0.1".
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace vz
