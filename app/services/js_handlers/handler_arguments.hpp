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

}  // namespace vz::app
