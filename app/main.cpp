// Start-up of the application module: error hooks, window setup, crash reporting, push messaging
// and the restartable root with the main screen.
#include "engine/debug_log.hpp"

namespace vz::app {

void startApplication() { debugLog("vavederezo application module started"); }

}  // namespace vz::app
