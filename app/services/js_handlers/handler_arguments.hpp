// Reading the page's bridge arguments by position. A missing or mistyped argument fails the call,
// which rejects the page's promise with the text below.
#pragma once

#include "engine/value.hpp"

#include <cstddef>
#include <string>

namespace vz::app {

// The argument at `index`; fails when the page sent fewer.
const Value& argumentAt(const Value& arguments, std::size_t index);
// The argument at `index` as text; fails when it is missing or not text.
std::string textArgumentAt(const Value& arguments, std::size_t index);
// The argument at `index` as JSON text, decoded; fails when it is missing, not text, or not JSON
// ("FormatException: ...").
Value jsonArgumentAt(const Value& arguments, std::size_t index);
// A decimal number written as text ("12.34", "5", "1e2"); anything else fails with
// "FormatException: Invalid number (amount): 12,34", `what` naming the value.
double decimalFromText(const std::string& text, const std::string& what);
// The failure text of a handler kept only for pages that still call it: the first argument must
// be JSON text (its own failure when it is not), and then the call fails with `reason`.
std::string retiredHandlerFailure(const Value& arguments, const std::string& reason);

}  // namespace vz::app
