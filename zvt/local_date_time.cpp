/*
 * Splits a system clock time into local calendar fields plus microseconds, and prints them as ISO
 * 8601 text.
 */
#include "zvt/local_date_time.hpp"

#include "engine/local_time.hpp"

#include <cstdio>
#include <ctime>

namespace vz::zvt {

LocalDateTime LocalDateTime::now() { return fromTimePoint(std::chrono::system_clock::now()); }

LocalDateTime LocalDateTime::fromTimePoint(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto sinceEpoch = duration_cast<microseconds>(time.time_since_epoch());
  auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
  auto micros = (sinceEpoch - seconds).count();
  // duration_cast truncates toward zero, so a time before 1970 leaves a negative remainder. For
  // -1.25 s, -1 s and -250000 become -2 s and 750000, which keeps microsecond in 0..999999.
  if (micros < 0) {
    micros += 1000000;
    seconds -= std::chrono::seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  LocalDateTime out;
  // A failed conversion yields the default 1970-01-01T00:00:00.000, without the microseconds.
  if (!toLocalCalendarTime(t, local)) return out;
  out.year = local.tm_year + 1900;
  out.month = local.tm_mon + 1;
  out.day = local.tm_mday;
  out.hour = local.tm_hour;
  out.minute = local.tm_min;
  out.second = local.tm_sec;
  out.microsecond = static_cast<int>(micros);
  return out;
}

std::string LocalDateTime::toIso8601() const {
  char text[96];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", year, month, day,
                        hour, minute, second, microsecond / 1000);
  if (microsecond % 1000 != 0) {
    // n excludes the terminator, so the extra digits overwrite it: 120457 gives ".120" and then
    // "457".
    n += std::snprintf(text + n, sizeof text - std::size_t(n), "%03d", microsecond % 1000);
  }
  return std::string(text, std::size_t(n));
}

}  // namespace vz::zvt
