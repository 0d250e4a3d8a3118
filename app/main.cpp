// Start-up of the application module: error hooks, window setup, crash reporting, push messaging
// and the restartable root with the main screen.
#include "app/main.hpp"

#include "app/presentation/restartable_root.hpp"
#include "app/services/crash_reporting.hpp"
#include "app/services/error_service.hpp"
#include "app/services/firebase_service.hpp"
#include "channels/channel_names.hpp"
#include "engine/async/spawn.hpp"
#include "engine/channels.hpp"
#include "engine/settings.hpp"
#include "engine/view.hpp"

#include <memory>

namespace vz::app {
namespace {

std::unique_ptr<RestartableRoot>& root() {
  static std::unique_ptr<RestartableRoot> r;
  return r;
}

// The window's frame once the first frame is drawn: at least 600 × 450, 1280 × 720 centred, shown,
// then maximised (the centred frame is what "restore" returns to).
asio::awaitable<void> _setUpWindow() {
  MethodChannel shell(channel_names::kWindowShell);
  // Sizes built before the waits: GCC 12 cannot keep a braced list alive across co_await.
  Value minimumSize = {{"width", 600}, {"height", 450}};
  Value size = {{"width", 1280}, {"height", 720}};
  co_await shell.invoke("setMinimumSize", std::move(minimumSize));
  co_await shell.invoke("setSize", std::move(size));
  co_await shell.invoke("center");
  co_await shell.invoke("show");
  // Not maximised at this moment, so maximise-or-restore maximises.
  co_await shell.invoke("isMaximized");
  co_await shell.invoke("maximizeOrRestore");
}

void runApp() {
  root() = std::make_unique<RestartableRoot>();
  root()->show();
}

asio::awaitable<void> _startUp() {
  co_await CrashReporting::start(CrashReportingOptions::fromSettings(InstallationSettings::current()),
                                 &runApp, &ErrorService::handleFrameworkError);
  spawn(FirebaseService::init());
}

}  // namespace

void startApplication() {
  // Every task started from here on reports what escapes it to the zone handler.
  setErrorHook([](std::exception_ptr error) {
    std::string stackTrace = ErrorService::stackTraceOf(error);
    CrashReporting::captureException(error, stackTrace, "zone");
    ErrorService::handleZoneError(error, stackTrace);
  });
  setFrameworkErrorHook(&ErrorService::handleFrameworkError);
  onFirstFrame([] { spawn(_setUpWindow()); });
  spawn(_startUp());
}

RestartableRoot* applicationRoot() { return root().get(); }

void stopApplication() {
  root().reset();
  setErrorHook({});
  setFrameworkErrorHook({});
}

}  // namespace vz::app
