// Reading JSON text from outside: the page, the headless runner, the settings and preferences
// files, an HTTP reply. One parser for all of them, bounded in depth and quiet about content.
#pragma once

#include "engine/value.hpp"

#include <string_view>

namespace vz {

// How deep a value from outside may nest. Copying, comparing and writing a value recurse once per
// level, so a page's 200 000 nested arrays would end the process; the front-end's deepest real
// value is a handful of levels.
inline constexpr int kMaxJsonDepth = 128;

enum class JsonComments { refused, allowed };

// Refuses nesting deeper than kMaxJsonDepth. Throws JsonParseError, whose text names the line and
// column but never quotes the input (it may hold a secret).
Value parseJson(std::string_view text, JsonComments comments = JsonComments::refused);

}  // namespace vz
