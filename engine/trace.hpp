// Short debug lines of the platform backends for integrators and the end-to-end tests, written
// only when the environment variable VAVEDEREZO_TRACE is "1": loads, navigation decisions,
// progress reaching 100, the loading indicator and the main window appearing.
#pragma once

#include <string_view>

namespace vz {

bool traceEnabled();
// Writes "trace: " + line to the debug console when tracing is on.
void trace(std::string_view line);

}  // namespace vz
