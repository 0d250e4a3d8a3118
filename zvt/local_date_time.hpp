// The wall-clock time in the local zone, as the terminal reports it to the register (status
// information) and as the traffic log stamps its lines.
#pragma once

#include <chrono>
#include <string>

namespace vz::zvt {

struct LocalDateTime {
  int year = 1970;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;  // 0..999999

  static LocalDateTime now();
  static LocalDateTime fromTimePoint(std::chrono::system_clock::time_point time);

  // "2024-03-03T14:05:09.120457"; the last three digits only when the microseconds within the
  // millisecond are not zero ("2024-03-03T14:05:09.120").
  std::string toIso8601() const;
};

}  // namespace vz::zvt
