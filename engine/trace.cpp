/*
 * Tests the environment variable on the first call and keeps that answer for the whole process, so
 * changing it later has no effect.
 */
#include "engine/trace.hpp"

#include "engine/debug_log.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

namespace vz {

bool traceEnabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("VAVEDEREZO_TRACE");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return enabled;
}

void trace(std::string_view line) {
  if (!traceEnabled()) return;
  std::string text = "trace: ";
  text += line;
  debugLog(text);
}

}  // namespace vz
