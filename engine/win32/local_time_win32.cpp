/*
 * Breaks a time into local calendar fields; localtime_s returns 0 on success.
 */
#include "engine/local_time.hpp"

namespace vz {

bool toLocalCalendarTime(std::time_t time, std::tm& out) { return ::localtime_s(&out, &time) == 0; }

}  // namespace vz
