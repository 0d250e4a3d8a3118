// Crash reporting to the shop's crash-reporting project, the one the DSN in data/settings.json
// names ("crashReportingDsn"). Errors that reach the zone handler or the framework-error hook are
// sent as events; a fatal signal leaves a crash record that the next start sends and removes.
// Without a DSN nothing is recorded or sent. Sending runs on the loop, each report bounded in
// time; a report that cannot be sent is logged once and dropped (a crash record stays for the
// next start). The DSN and its key never reach a log line.
#pragma once

#include "engine/async/spawn.hpp"
#include "engine/settings.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace vz::app {

struct CrashReportingOptions {
  std::string dsn;  // "crashReportingDsn"; empty: crash reporting stays off
  double tracesSampleRate = 1.0;
  double profilesSampleRate = 1.0;
  // Where fatal signals leave their records; empty: "crash_records" in the application data.
  std::filesystem::path crashRecordFolder;
  std::chrono::milliseconds sendLimit = std::chrono::seconds(15);

  static CrashReportingOptions fromSettings(const InstallationSettings& settings);
};

class CrashReporting {
 public:
  // Chains in front of `frameworkHook` (a framework error is reported first, then handed on),
  // installs the fatal-signal recorder, starts sending the records of earlier crashes, then runs
  // the UI through `appRunner`. A failing runner fails the start.
  static asio::awaitable<void> start(CrashReportingOptions options, std::function<void()> appRunner,
                                     ErrorHook frameworkHook);
  static bool isStarted();

  // Sends an error that escaped a task ("zone") or an application callback ("framework"), with
  // the trace text we have. Returns at once; does nothing before start or without a DSN.
  static void captureException(std::exception_ptr error, const std::string& traceText, const std::string& mechanism);

  // For tests: reports (and the sending of crash records) still under way; the authority the
  // local endpoint's certificate comes from; back to the state before start.
  static int reportsInFlight();
  static void trustForTests(const std::string& caFile);
  static void resetForTests();
};

}  // namespace vz::app
