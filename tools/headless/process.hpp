// The runner's own process: an option that stands for an environment variable, standard streams
// that end lines with a line feed alone, on every platform, and its end.
#pragma once

#include <string>

namespace vz::headless {

void setEnvironmentVariable(const std::string& name, const std::string& value);
// Windows writes "\r\n" for "\n" on standard output by default; the runner's lines are the same
// bytes everywhere.
void useLineFeedLineEnds();
// Ends the process at once with `code`, once the standard streams are flushed: no static
// destructor runs, and on Windows no library's detach either (the module's services and their
// sockets belong to a loop that no longer runs; under Wine such a detach at exit sometimes got the
// process killed instead of ended with its code).
[[noreturn]] void endProcess(int code);

}  // namespace vz::headless
