// crash-child.exe: installs the crash recorder into the folder it is given and then dies of a
// stack overflow, the fault that leaves the recorder the least room, for the Wine test that the
// record is written and sent at the next start.
#include "engine/crash_record.hpp"

#include <windows.h>

namespace {

// Never reached; it keeps the compiler from seeing a recursion without end.
volatile long long gCrashChildDepthLimit = 1LL << 62;

__attribute__((noinline)) int descend(volatile char* previous) {
  volatile char frame[4096];
  frame[0] = previous != nullptr ? static_cast<char>(previous[0] + 1) : 0;
  const long long left = gCrashChildDepthLimit;
  if (left == 0) return frame[0];
  gCrashChildDepthLimit = left - 1;
  return descend(frame) + frame[0];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  vz::installFatalSignalRecorder(argv[1], "vavederezo@crash-child");
  return descend(nullptr);
}
