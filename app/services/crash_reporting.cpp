#include "app/services/crash_reporting.hpp"

#include "app/services/channel_service.hpp"
#include "app/services/crash_report_envelope.hpp"
#include "app/services/error_service.hpp"
#include "engine/crash_record.hpp"
#include "engine/debug_log.hpp"
#include "engine/http_client.hpp"
#include "engine/paths.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#ifndef VAVEDEREZO_VERSION
#define VAVEDEREZO_VERSION "0"
#endif

namespace vz::app {
namespace {

using namespace std::chrono_literals;

// An error storm must not turn into a request storm: beyond this, reports are dropped.
constexpr int kMaxInFlight = 8;
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
constexpr std::size_t kMaxKeptRecords = 20;
constexpr std::uintmax_t kMaxRecordBytes = 1024 * 1024;
constexpr auto kDefaultRetryAfter = 60s;
constexpr auto kLongestRetryAfter = 3600s;

struct CrashReportingState {
  bool started = false;
  CrashReportingOptions options;
  std::optional<CrashReportingDsn> dsn;
  int inFlight = 0;
  std::chrono::steady_clock::time_point quietUntil{};  // the service answered 429
  std::string trustedCaFileForTests;
};

CrashReportingState& state() {
  static CrashReportingState s;
  return s;
}

std::string release() { return "vavederezo@" VAVEDEREZO_VERSION; }

std::filesystem::path recordFolder(const CrashReportingOptions& options) {
  return options.crashRecordFolder.empty() ? paths::appDataDir() / "crash_records" : options.crashRecordFolder;
}

// Counts a report from its start to its end, however it ends.
struct InFlight {
  InFlight() { ++state().inFlight; }
  ~InFlight() { --state().inFlight; }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
};

asio::awaitable<CrashEventContext> _context() {
  CrashEventContext context;
  context.eventId = newEventId();
  context.release = release();
  context.time = std::chrono::system_clock::now();
  try {
    context.environment = co_await ChannelService::getChannel();
  } catch (...) {
    context.environment = "main";
  }
  co_return context;
}

std::chrono::seconds retryAfter(const HttpResponse& answer) {
  auto text = answer.header("Retry-After");
  long seconds = 0;
  if (text) {
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), seconds);
    if (ec == std::errc() && end == text->data() + text->size() && seconds > 0) {
      return std::min(std::chrono::seconds(seconds), std::chrono::seconds(kLongestRetryAfter));
    }
  }
  return kDefaultRetryAfter;
}

// Why an event was not sent: a text without the DSN or its key, and whether the service refused
// this very event (so sending it again would fail again) rather than being out of reach.
struct SendFailure {
  std::string reason;
  bool refused = false;
};

// Sends one event; none when it arrived.
asio::awaitable<std::optional<SendFailure>> _send(Value event) {
  auto& s = state();
  if (!s.dsn) co_return SendFailure{"crash reporting is off"};
  if (std::chrono::steady_clock::now() < s.quietUntil) co_return SendFailure{"the crash-reporting service asked to wait"};
  HttpRequest request;
  request.method = "POST";
  request.url = s.dsn->envelopeUrl;
  request.headers = {{"Content-Type", "application/x-sentry-envelope"}, {"X-Sentry-Auth", s.dsn->authHeader()}};
  request.timeLimit = s.options.sendLimit;
  request.maxResponseBytes = kMaxAnswerBytes;
  request.maxRedirects = 0;
  request.trustedCaFileForTests = s.trustedCaFileForTests;
  try {
    request.body = envelopeOf(event, std::chrono::system_clock::now());
    HttpResponse answer = co_await sendHttpRequest(std::move(request));
    if (answer.status >= 200 && answer.status < 300) co_return std::nullopt;
    if (answer.status == 429) state().quietUntil = std::chrono::steady_clock::now() + retryAfter(answer);
    const bool refused = answer.status >= 400 && answer.status < 500 && answer.status != 429 &&
                         answer.status != 401 && answer.status != 403 && answer.status != 408;
    co_return SendFailure{"the crash-reporting service answered " + std::to_string(answer.status), refused};
  } catch (const HttpError& e) {
    co_return SendFailure{e.what()};
  } catch (const std::exception& e) {
    // The event could not be written as an envelope: it never will be.
    co_return SendFailure{e.what(), true};
  }
}

// At most `limit` bytes and one more, so a record that grew after its size was checked is still
// recognised as too large without reading it whole.
std::optional<std::string> _readBounded(const std::filesystem::path& file, std::uintmax_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(limit) + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > limit) return std::nullopt;
  return text;
}

// A record the service cannot take is kept beside the others under a name the sender skips, for
// a person to look at; it must not hold back the newer ones.
void _setAside(const std::filesystem::path& file, const std::string& why) {
  std::error_code ec;
  std::filesystem::path aside = file;
  aside += ".unsendable";
  std::filesystem::rename(file, aside, ec);
  if (ec) std::filesystem::remove(file, ec);
  debugLog("Crash record " + file.filename().string() + " set aside (" + why + ")");
}

// Never throws: a failure here must not come back as another error to report.
asio::awaitable<void> _report(std::string type, std::string text, std::string traceText, std::string mechanism) {
  InFlight counted;
  try {
    CrashEventContext context = co_await _context();
    auto reason = co_await _send(errorEvent(context, type, text, traceText, mechanism));
    if (reason) debugLog("Crash report not sent: " + reason->reason);
  } catch (const std::exception& e) {
    debugLog(std::string("Crash report not sent: ") + e.what());
  }
}

std::vector<std::filesystem::path> _recordFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
      // Cut short by a second fault while it was written: what it has is still worth sending.
      std::filesystem::path finished = entry.path();
      finished.replace_extension();
      std::filesystem::rename(entry.path(), finished, ec);
      if (!ec) files.push_back(finished);
    } else if (entry.path().extension() == kCrashRecordExtension) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());  // "crash-<time>-<pid>": oldest first
  return files;
}

asio::awaitable<void> _sendCrashRecords(std::filesystem::path folder) {
  InFlight counted;
  try {
    auto files = _recordFiles(folder);
    std::error_code ec;
    if (files.size() > kMaxKeptRecords) {
      std::size_t extra = files.size() - kMaxKeptRecords;
      for (std::size_t i = 0; i < extra; ++i) std::filesystem::remove(files[i], ec);
      files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(extra));
      debugLog("Crash records removed: " + std::to_string(extra) + " older than the newest " +
               std::to_string(kMaxKeptRecords));
    }
    for (const auto& file : files) {
      std::string name = file.filename().string();
      std::optional<CrashRecord> record;
      if (std::filesystem::file_size(file, ec) <= kMaxRecordBytes && !ec) {
        if (auto text = _readBounded(file, kMaxRecordBytes)) record = parseCrashRecord(*text);
      }
      if (!record) {
        std::filesystem::remove(file, ec);
        debugLog("Crash record " + name + " is not readable; removed");
        continue;
      }
      CrashEventContext context = co_await _context();
      Value event;
      try {
        event = fatalSignalEvent(context, *record);
      } catch (const std::exception& e) {
        _setAside(file, e.what());
        continue;
      }
      auto reason = co_await _send(std::move(event));
      if (reason && reason->refused) {
        _setAside(file, reason->reason);
        continue;
      }
      if (reason) {
        // The service is out of reach: the rest waits for the next start too.
        debugLog("Crash record " + name + " not sent: " + reason->reason + "; kept for the next start");
        co_return;
      }
      std::filesystem::remove(file, ec);
      debugLog("Crash record " + name + " sent");
    }
  } catch (const std::exception& e) {
    debugLog(std::string("Crash records not sent: ") + e.what());
  }
}

}  // namespace

CrashReportingOptions CrashReportingOptions::fromSettings(const InstallationSettings& settings) {
  CrashReportingOptions options;
  options.dsn = settings.text("crashReportingDsn");
  return options;
}

asio::awaitable<void> CrashReporting::start(CrashReportingOptions options, std::function<void()> appRunner,
                                            ErrorHook frameworkHook) {
  auto& s = state();
  s.options = std::move(options);
  s.dsn.reset();
  if (!s.options.dsn.empty()) {
    s.dsn = CrashReportingDsn::parse(s.options.dsn);
    if (!s.dsn) debugLog("Crash reporting is off: the crash-reporting DSN in the settings is not a valid https DSN");
  }
  s.started = true;
  setFrameworkErrorHook([hook = std::move(frameworkHook)](std::exception_ptr error) {
    captureException(error, ErrorService::stackTraceOf(error), "framework");
    if (hook) hook(error);
  });
  if (s.dsn) {
    auto folder = recordFolder(s.options);
    installFatalSignalRecorder(folder, release());
    spawn(_sendCrashRecords(folder));
  }
  if (appRunner) appRunner();
  co_return;
}

bool CrashReporting::isStarted() { return state().started; }

void CrashReporting::captureException(std::exception_ptr error, const std::string& traceText,
                                      const std::string& mechanism) {
  auto& s = state();
  if (!s.started || !s.dsn || !error) return;
  if (s.inFlight >= kMaxInFlight) {
    debugLog("Crash report dropped: " + std::to_string(kMaxInFlight) + " reports are still being sent");
    return;
  }
  spawn(_report(ErrorService::exceptionTypeOf(error), errorText(error), traceText, mechanism));
}

int CrashReporting::reportsInFlight() { return state().inFlight; }

void CrashReporting::trustForTests(const std::string& caFile) { state().trustedCaFileForTests = caFile; }

void CrashReporting::resetForTests() {
  auto& s = state();
  s.trustedCaFileForTests.clear();
  s.started = false;
  s.options = {};
  s.dsn.reset();
  s.quietUntil = {};
}

}  // namespace vz::app
