// What the crash-reporting service receives: the project address and key read from the DSN,
// events (an error that reached our hooks, or a fatal signal's record) and the envelope that
// carries one event over HTTP. Pure functions; sending is crash_reporting.cpp's job.
#pragma once

#include "engine/crash_record.hpp"
#include "engine/value.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace vz::app {

// "https://<public key>@<host>[:port]/[<path>/]<project id>"
struct CrashReportingDsn {
  std::string publicKey;
  std::string envelopeUrl;  // "https://<host>[:port]/[<path>/]api/<project id>/envelope/"

  static std::optional<CrashReportingDsn> parse(const std::string& dsn);
  // The X-Sentry-Auth header's value. Never logged: it carries the key.
  std::string authHeader() const;
};

// What is known about an event besides its error.
struct CrashEventContext {
  std::string eventId;      // 32 hexadecimal digits
  std::string release;      // "vavederezo@3.2.40"
  std::string environment;  // the release channel
  std::chrono::system_clock::time_point time;
};

// An error that reached the zone handler ("zone") or the framework-error hook ("framework").
Value errorEvent(const CrashEventContext& context, const std::string& type, const std::string& text,
                 const std::string& traceText, const std::string& mechanism);
// The record a fatal signal left; its own time and release win over the context's.
Value fatalSignalEvent(const CrashEventContext& context, const CrashRecord& record);

// The envelope of one event: envelope header, item header, payload, one JSON text per line.
std::string envelopeOf(const Value& event, std::chrono::system_clock::time_point sentAt);

// "2024-05-09T10:42:47.123Z"
std::string rfc3339(std::chrono::system_clock::time_point time);
std::string newEventId();

}  // namespace vz::app
