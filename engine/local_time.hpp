// The calendar fields of a moment in the computer's own time zone, for the times the terminal
// reports to the register and stamps on its traffic log. The C++20 time-zone library is not in
// our compilers' standard libraries yet, and std::localtime shares one buffer, so each platform
// converts with its own reentrant call (engine/linux/local_time_linux.cpp: localtime_r; on
// Windows localtime_s).
#pragma once

#include <ctime>

namespace vz {

// Fills `out` with the local calendar time of `time`; false when the system cannot convert it.
bool toLocalCalendarTime(std::time_t time, std::tm& out);

}  // namespace vz
