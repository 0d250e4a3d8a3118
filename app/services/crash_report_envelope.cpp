#include "app/services/crash_report_envelope.hpp"

#include "app/services/module_debug_id.hpp"
#include "engine/secure_random.hpp"
#include "engine/url.hpp"
#include "engine/utf8.hpp"

#include <array>
#include <cstdio>
#include <ctime>
#include <span>

#ifndef VAVEDEREZO_VERSION
#define VAVEDEREZO_VERSION "0"
#endif

namespace vz::app {
namespace {

constexpr const char* kSdkName = "vavederezo.native";
#ifdef _WIN32
constexpr const char* kOsName = "Windows";
constexpr const char* kImageType = "pe";
#else
constexpr const char* kImageType = "elf";
constexpr const char* kOsName = "Linux";
#endif

std::string hex(std::uint64_t value) {
  char text[19];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string randomHex(std::size_t bytes) {
  std::array<std::uint8_t, 32> buffer{};
  secureRandomBytes(std::span<std::uint8_t>(buffer.data(), bytes));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    out.push_back(kDigits[buffer[i] >> 4]);
    out.push_back(kDigits[buffer[i] & 0xF]);
  }
  return out;
}

Value sdk() { return {{"name", kSdkName}, {"version", VAVEDEREZO_VERSION}}; }

// Fields every event of ours has.
Value baseEvent(const CrashEventContext& context, const char* level) {
  return {{"event_id", context.eventId},
          {"timestamp", rfc3339(context.time)},
          {"platform", "native"},
          {"level", level},
          {"logger", "vavederezo"},
          {"release", context.release},
          {"environment", context.environment},
          {"sdk", sdk()},
          {"contexts",
           {{"os", {{"name", kOsName}}},
            // Every event is sampled: the trace and profile sample rates are 1.0.
            {"trace", {{"trace_id", randomHex(16)}, {"span_id", randomHex(8)}, {"sampled", true}}}}}};
}

std::string signalCodeName(int signal, int code) {
  // The codes a shop's developer looks for first; others keep their number.
  if (code <= 0) return "sent by a process";
  std::string name = signalName(signal);
  if (name == "SIGSEGV") return code == 1 ? "SEGV_MAPERR" : code == 2 ? "SEGV_ACCERR" : std::to_string(code);
  if (name == "SIGBUS") return code == 1 ? "BUS_ADRALN" : code == 2 ? "BUS_ADRERR" : std::to_string(code);
  if (name == "SIGFPE") return code == 1 ? "FPE_INTDIV" : std::to_string(code);
  return std::to_string(code);
}

}  // namespace

std::optional<CrashReportingDsn> CrashReportingDsn::parse(const std::string& dsn) {
  auto url = Url::parse(dsn);
  // Only https: the key in the auth header must not cross the network in the clear.
  if (!url || url->scheme != "https" || url->host.empty()) return std::nullopt;
  auto at = url->authority.rfind('@');
  if (at == std::string::npos || at == 0) return std::nullopt;
  std::string publicKey = url->authority.substr(0, at);
  // An old-style "key:secret" keeps only the key; the secret is never sent.
  publicKey = publicKey.substr(0, publicKey.find(':'));
  if (publicKey.empty()) return std::nullopt;

  std::string path = url->pathAndRest.substr(0, url->pathAndRest.find_first_of("?#"));
  while (!path.empty() && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string project = path.substr(slash + 1);
  std::string prefix = path.substr(0, slash);
  if (project.empty()) return std::nullopt;

  CrashReportingDsn parsed;
  parsed.publicKey = publicKey;
  std::string hostPort = url->authority.substr(at + 1);
  parsed.envelopeUrl = url->scheme + "://" + hostPort + prefix + "/api/" + project + "/envelope/";
  return parsed;
}

std::string CrashReportingDsn::authHeader() const {
  // Appended in place: GCC 12 warns falsely about the temporaries of a chain of + here.
  std::string header = "Sentry sentry_version=7, sentry_client=";
  header.append(kSdkName).append("/" VAVEDEREZO_VERSION ", sentry_key=").append(publicKey);
  return header;
}

Value errorEvent(const CrashEventContext& context, const std::string& type, const std::string& text,
                 const std::string& traceText, const std::string& mechanism) {
  Value event = baseEvent(context, "error");
  event["exception"] = {
      {"values", Value::array({{{"type", type},
                                {"value", text},
                                {"mechanism", {{"type", mechanism}, {"handled", false}}}}})}};
  event["extra"] = {{"stack_trace", traceText}};
  return event;
}

Value fatalSignalEvent(const CrashEventContext& context, const CrashRecord& record) {
  CrashEventContext own = context;
  if (record.time > 0) own.time = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(record.time));
  // A record is read back from disk: a damaged one may hold any bytes, and the event must still be
  // valid JSON text.
  if (!record.release.empty()) own.release = utf8::repaired(record.release);
  Value event = baseEvent(own, "fatal");

  // The crash service wants the outermost frame first. Frames above the faulting address are the
  // signal handler's own and are left out.
  std::vector<std::uint64_t> frames = record.frames;
  if (record.pc) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (frames[i] == *record.pc) {
        frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  Value stackFrames = Value::array();
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) stackFrames.push_back({{"instruction_addr", hex(*it)}});

  std::string name = signalName(record.signal);
  Value exception = {{"type", name},
                     {"value", signalDescription(record.signal) + " (" + signalCodeName(record.signal, record.code) +
                                   ") at address " + hex(record.address)},
                     {"mechanism",
                      {{"type", "signalhandler"},
                       {"handled", false},
                       {"synthetic", true},
                       {"meta", {{"signal", {{"number", record.signal}, {"code", record.code}, {"name", name}}}}}}}};
  if (!stackFrames.empty()) exception["stacktrace"] = {{"frames", stackFrames}};
  event["exception"] = {{"values", Value::array({exception})}};

  // Where each module was loaded, so the addresses can be placed, and which build it was, so the
  // service finds the uploaded debug files and shows function names.
  Value images = Value::array();
  for (const auto& module : record.modules) {
    if (module.path.empty()) continue;
#ifndef _WIN32
    if (module.path.front() != '/') continue;  // [stack], [vdso] and anonymous mappings
#endif
    Value image = {{"type", kImageType},
                   {"code_file", utf8::repaired(module.path)},
                   {"image_addr", hex(module.start - module.offset)},
                   {"image_size", module.end - module.start + module.offset}};
    if (auto id = moduleDebugIdOfFile(std::filesystem::path(module.path))) {
      image["type"] = id->type;
      image["code_id"] = id->codeId;
      image["debug_id"] = id->debugId;
    }
    images.push_back(std::move(image));
  }
  if (!images.empty()) event["debug_meta"] = {{"images", images}};
  if (!record.complete) event["extra"] = {{"record", "cut short"}};
  return event;
}

std::string envelopeOf(const Value& event, std::chrono::system_clock::time_point sentAt) {
  // Invalid UTF-8 that slipped into an event is replaced rather than failing the whole report.
  std::string payload = encodeJson(event);
  Value header = {{"event_id", event.value("event_id", "")}, {"sent_at", rfc3339(sentAt)}, {"sdk", sdk()}};
  Value item = {{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
  return encodeJson(header) + "\n" + encodeJson(item) + "\n" + payload + "\n";
}

std::string rfc3339(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto millis = floor<milliseconds>(time);
  auto day = floor<days>(millis);
  year_month_day date{day};
  hh_mm_ss clock{millis - day};
  char text[40];
  std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

std::string newEventId() { return randomHex(16); }

}  // namespace vz::app
