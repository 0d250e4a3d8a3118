// Decimal numbers as text: reading the amounts the page and the payment apps send, and writing a
// double the way the console and the page show it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vz {

// A decimal number: blanks around it, an optional sign, digits with an optional fraction (".5" and
// "5." count), an optional exponent ("1e3"). None for anything else, hexadecimal, "inf" and "nan"
// included, and for values too large for a double.
std::optional<double> parseDecimalNumber(std::string_view text);

// The shortest text that reads back to the same double, in fixed notation, with at least one digit
// after the point: 12.5, 10.0, 0.01, 1234.0.
std::string shortestDecimalText(double value);

}  // namespace vz
