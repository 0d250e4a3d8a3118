#include "tools/headless/native_components.hpp"

namespace vz::headless {

// The Windows spooler and printer connector join here when they exist; until then their
// channels stay unregistered and callers get the missing-implementation answer.
void registerNativeComponents() {}

}  // namespace vz::headless
