/*
 * Writes text and line feed in one call; writeRawLine's text must contain no line break of its
 * own.
 */
#include "tools/headless/pipe_output.hpp"

#include <cstdio>
#include <string>

namespace vz::headless {

void writeRawLine(std::string_view jsonText) {
  std::string line(jsonText);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void writeLine(const Value& value) { writeRawLine(encodeJson(value)); }

}  // namespace vz::headless
