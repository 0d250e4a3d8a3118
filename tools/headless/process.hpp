// The runner's own process: an option that stands for an environment variable, and standard
// streams that end lines with a line feed alone, on every platform.
#pragma once

#include <string>

namespace vz::headless {

void setEnvironmentVariable(const std::string& name, const std::string& value);
// Windows writes "\r\n" for "\n" on standard output by default; the runner's lines are the same
// bytes everywhere.
void useLineFeedLineEnds();

}  // namespace vz::headless
