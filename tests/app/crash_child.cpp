// A process that installs the fatal-signal recorder into the folder it is given and then dies of
// the signal named by its second argument ("segv" or "abort"), for the crash-reporting tests.
#include "engine/crash_record.hpp"

#include <cstdlib>
#include <cstring>

namespace {

// Not checked by UndefinedBehaviorSanitizer, which would end the process before the fault does.
__attribute__((noinline, no_sanitize("undefined"))) void writeThroughNull(volatile int* where) { *where = 42; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  vz::installFatalSignalRecorder(argv[1], "vavederezo@crash-child");
  if (std::strcmp(argv[2], "abort") == 0) std::abort();
  writeThroughNull(nullptr);
  return 0;
}
