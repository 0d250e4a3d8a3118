#include "app/services/crash_reporting.hpp"

#include <memory>

namespace vz::app {
namespace {

struct CrashReportingState {
  bool started = false;
  CrashReportingOptions options;
};

CrashReportingState& state() {
  static CrashReportingState s;
  return s;
}

// Where a report would leave for the tracker; nothing is sent yet.
void capture(const CrashReportingOptions&, const std::exception_ptr&) {}

}  // namespace

CrashReportingOptions CrashReportingOptions::fromSettings(const InstallationSettings& settings) {
  CrashReportingOptions options;
  options.dsn = settings.text("crashReportingDsn");
  return options;
}

asio::awaitable<void> CrashReporting::start(CrashReportingOptions options,
                                            std::function<void()> appRunner, ErrorHook frameworkHook) {
  state().options = std::move(options);
  state().started = true;
  setFrameworkErrorHook([hook = std::move(frameworkHook)](std::exception_ptr error) {
    if (!state().options.dsn.empty()) capture(state().options, error);
    if (hook) hook(error);
  });
  if (appRunner) appRunner();
  co_return;
}

bool CrashReporting::isStarted() { return state().started; }

}  // namespace vz::app
