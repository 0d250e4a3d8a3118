// Start-up of the application module.
#pragma once

namespace vz::app {

class RestartableRoot;

// The entry's work: error hooks, window setup after the first frame, crash reporting running the
// UI, push messaging started without waiting.
void startApplication();
// The root shown by startApplication; none before crash reporting ran the UI.
RestartableRoot* applicationRoot();
// Discards the UI and the hooks again (tests start the application more than once per process).
void stopApplication();

}  // namespace vz::app
