// The debug console: standard output, one line per message, flushed at once so a shop's
// integrator sees lines as they happen.
#pragma once

#include <functional>
#include <string_view>

namespace vz {

void debugLog(std::string_view line);

// Tests capture the console; an empty sink restores standard output.
void setDebugLogSink(std::function<void(std::string_view)> sink);

}  // namespace vz
