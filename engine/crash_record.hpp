// What a fatal signal leaves behind: a small text record in a folder of the application data,
// written by a signal handler that only uses async-signal-safe calls, and read (and sent) at the
// next start. The handler is platform code (engine/linux/fatal_signal_recorder.cpp; on Windows
// engine/win32/fatal_exception_recorder_win32.cpp, for unhandled structured exceptions and abort(),
// under the C runtime's signal numbers); the record's format and its reading are here.
//
//   vavederezo crash record 1
//   signal 11
//   code 1
//   address 0x0000000000000000
//   pc 0x000055d0c0001234              (where the signal struck, when the platform tells)
//   time 1700000000                    (seconds since 1970, UTC)
//   release vavederezo@3.2.40
//   frame 0x00007f...                  (the stack as raw return addresses, innermost first)
//   map 55d0c0000000-55d0c0010000 r-xp 00001000 08:01 1234 /opt/vavederezo/vavederezo
//   end
//
// "map" lines are the executable mappings of the process, so addresses can be placed in their
// modules. A record without "end" was cut short (a second fault); what it has is still read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz {

struct CrashRecord {
  struct Module {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t offset = 0;  // of the mapping in its file
    std::string path;
  };

  int signal = 0;
  int code = 0;
  std::uint64_t address = 0;
  std::optional<std::uint64_t> pc;
  std::int64_t time = 0;
  std::string release;
  std::vector<std::uint64_t> frames;
  std::vector<Module> modules;
  bool complete = false;
};

// Records end in ".record"; one is being written while it ends in ".record.tmp".
inline constexpr const char* kCrashRecordExtension = ".record";

// None when the text is not a crash record (no header or no signal line).
std::optional<CrashRecord> parseCrashRecord(std::string_view text);

// "SIGSEGV", "SIGABRT", ... ("signal 42" for others).
std::string signalName(int signal);
// "Segmentation fault", "Aborted", ...
std::string signalDescription(int signal);

// From now on SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL write a record into `folder` (created
// here) before the process ends as it would have without us (an earlier handler is called).
// Only the first call has an effect.
void installFatalSignalRecorder(const std::filesystem::path& folder, const std::string& release);

// Windows: keeps stack for the recorder on the calling thread, so that a stack overflow still
// leaves a record. The installing thread gets it; every other thread we start calls this first.
// Nothing to do on Linux, where the handler runs on an alternate signal stack.
void reserveCrashFilterStack();

}  // namespace vz
