// The runner's standard output: one JSON document per line, written and flushed at once so a
// script reading the pipe sees each line as it happens.
#pragma once

#include "engine/value.hpp"

#include <string_view>

namespace vz::headless {

void writeRawLine(std::string_view jsonText);
void writeLine(const Value& value);

}  // namespace vz::headless
