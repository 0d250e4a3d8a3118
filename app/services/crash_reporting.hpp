// Crash reporting to the shop's error tracker. For now a thin layer that keeps its place in the
// start-up order: it takes its settings, sits in front of the framework-error hook and runs the
// UI. Sending reports comes later; the DSN is never written anywhere.
#pragma once

#include "engine/async/spawn.hpp"
#include "engine/settings.hpp"

#include <asio/awaitable.hpp>

#include <functional>
#include <string>

namespace vz::app {

struct CrashReportingOptions {
  std::string dsn;  // "crashReportingDsn"; empty: crash reporting stays off
  double tracesSampleRate = 1.0;
  double profilesSampleRate = 1.0;

  static CrashReportingOptions fromSettings(const InstallationSettings& settings);
};

class CrashReporting {
 public:
  // Chains in front of `frameworkHook` (a framework error is reported first, then handed on),
  // then runs the UI through `appRunner`. A failing runner fails the start.
  static asio::awaitable<void> start(CrashReportingOptions options, std::function<void()> appRunner,
                                     ErrorHook frameworkHook);
  static bool isStarted();
};

}  // namespace vz::app
