// The crash recorder on Windows: an unhandled structured exception (access violation, illegal
// instruction, division by zero, stack overflow, ...) and abort() write the same record as a fatal
// signal does on Linux, under the signal number the C runtime gives that kind of fault. The filter
// runs in the faulting process, whose heap may be broken: it allocates nothing and only calls the
// system (CreateFileW, WriteFile, MoveFileExW, the module and stack queries). Everything it needs is
// copied into fixed buffers when it is installed, and its buffers are static: after a stack
// overflow the filter runs on the little stack the thread reserved for it (reserveCrashFilterStack).
#include "engine/crash_record.hpp"
#include "engine/crash_record_writer.hpp"

#include <windows.h>
// After windows.h: the module queries (K32EnumProcessModules, MODULEINFO).
#include <psapi.h>

#include <csignal>
#include <cstring>
#include <system_error>

namespace vz {
namespace {

constexpr int kMaxFrames = 62;  // what RtlCaptureStackBackTrace takes on every version
constexpr DWORD kMaxModules = 256;
// What the filter and the system calls under it need after a stack overflow: the filter's own
// frames are small (its buffers are static), CreateFileW and the module queries take a few KB.
constexpr ULONG kCrashFilterStack = 32 * 1024;

wchar_t gFolder[1024];
char gRelease[128];
LPTOP_LEVEL_EXCEPTION_FILTER gPreviousFilter = nullptr;
volatile LONG gHandling = 0;
bool gInstalled = false;

struct FileSink {
  HANDLE file;
  void write(const char* data, std::size_t n) const {
    while (n > 0) {
      DWORD written = 0;
      if (!::WriteFile(file, data, static_cast<DWORD>(n), &written, nullptr) || written == 0) return;
      data += written;
      n -= written;
    }
  }
};
using Out = CrashRecordWriter<FileSink>;

struct PathBuilder {
  wchar_t path[1200];
  std::size_t length = 0;
  void add(const wchar_t* s) {
    while (*s != L'\0' && length + 1 < sizeof(path) / sizeof(path[0])) path[length++] = *s++;
    path[length] = L'\0';
  }
  // ASCII only (the record's extension).
  void add(const char* s) {
    while (*s != '\0' && length + 1 < sizeof(path) / sizeof(path[0])) path[length++] = static_cast<wchar_t>(*s++);
    path[length] = L'\0';
  }
  void addDecimal(unsigned long long v) {
    wchar_t digits[24];
    int i = 23;
    digits[i] = L'\0';
    do {
      digits[--i] = static_cast<wchar_t>(L'0' + v % 10);
      v /= 10;
    } while (v != 0);
    add(digits + i);
  }
};

// The signal number the C runtime raises for a kind of structured exception.
int signalOf(DWORD exceptionCode) {
  switch (exceptionCode) {
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
      return SIGILL;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
      return SIGFPE;
    default:
      return SIGSEGV;
  }
}

long long unixSeconds() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks{};
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  // 100-ns ticks since 1601-01-01.
  return static_cast<long long>(ticks.QuadPart / 10000000ULL) - 11644473600LL;
}

// Every loaded module as a "map" line: "start-end r-xp 00000000 00:00 0 path".
HMODULE gModules[kMaxModules];
char gModuleName[MAX_PATH];
void* gFrames[kMaxFrames];
PathBuilder gFinalPath;
PathBuilder gTempPath;

void writeModules(Out& out) {
  HMODULE* modules = gModules;
  DWORD needed = 0;
  HANDLE process = ::GetCurrentProcess();
  if (!::K32EnumProcessModules(process, modules, sizeof(gModules), &needed)) return;
  DWORD count = needed / sizeof(HMODULE);
  if (count > kMaxModules) count = kMaxModules;
  for (DWORD i = 0; i < count; ++i) {
    MODULEINFO info{};
    char* name = gModuleName;
    if (!::K32GetModuleInformation(process, modules[i], &info, sizeof(info))) continue;
    DWORD length = ::GetModuleFileNameA(modules[i], name, sizeof(gModuleName));
    if (length == 0 || length >= sizeof(gModuleName)) continue;
    auto start = reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll);
    out.text("map ");
    out.hex(start, false);
    out.text("-");
    out.hex(start + info.SizeOfImage, false);
    out.text(" r-xp 00000000 00:00 0 ");
    out.bytes(name, length);
    out.text("\n");
  }
}

void writeRecord(int signal, long long code, std::uintptr_t address, std::uintptr_t pc) {
  long long now = unixSeconds();
  PathBuilder& finalPath = gFinalPath;
  finalPath.length = 0;
  finalPath.add(gFolder);
  finalPath.add(L"\\crash-");
  finalPath.addDecimal(static_cast<unsigned long long>(now < 0 ? 0 : now));
  finalPath.add(L"-");
  finalPath.addDecimal(::GetCurrentProcessId());
  finalPath.add(kCrashRecordExtension);
  PathBuilder& tempPath = gTempPath;
  tempPath = finalPath;
  tempPath.add(L".tmp");

  HANDLE file = ::CreateFileW(tempPath.path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  Out out(FileSink{file});
  out.text("vavederezo crash record 1\nsignal ");
  out.decimal(signal);
  out.text("\ncode ");
  out.decimal(code);
  out.text("\naddress ");
  out.hex(address);
  if (pc != 0) {
    out.text("\npc ");
    out.hex(pc);
  }
  out.text("\ntime ");
  out.decimal(now);
  out.text("\nrelease ");
  out.text(gRelease);
  out.text("\n");
  void** frames = gFrames;
  USHORT count = ::RtlCaptureStackBackTrace(0, kMaxFrames, frames, nullptr);
  for (USHORT i = 0; i < count; ++i) {
    out.text("frame ");
    out.hex(reinterpret_cast<std::uintptr_t>(frames[i]));
    out.text("\n");
  }
  writeModules(out);
  out.text("end\n");
  ::FlushFileBuffers(file);
  ::CloseHandle(file);
  ::MoveFileExW(tempPath.path, finalPath.path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* pointers) {
  if (::InterlockedExchange(&gHandling, 1) == 0 && pointers != nullptr && pointers->ExceptionRecord != nullptr) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    std::uintptr_t address = 0;
    // For an access violation the second parameter is the address that was touched.
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
      address = static_cast<std::uintptr_t>(record.ExceptionInformation[1]);
    }
    writeRecord(signalOf(record.ExceptionCode), static_cast<long long>(record.ExceptionCode), address,
                reinterpret_cast<std::uintptr_t>(record.ExceptionAddress));
  }
  return gPreviousFilter != nullptr ? gPreviousFilter(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

void onAbort(int signal) {
  if (::InterlockedExchange(&gHandling, 1) == 0) writeRecord(signal, 0, 0, 0);
  // abort() goes on to end the process as it would have without us.
  std::signal(signal, SIG_DFL);
}

}  // namespace

void reserveCrashFilterStack() {
  ULONG size = kCrashFilterStack;
  ::SetThreadStackGuarantee(&size);
}

void installFatalSignalRecorder(const std::filesystem::path& folder, const std::string& release) {
  if (gInstalled) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::wstring& folderText = folder.native();
  if (folderText.size() >= sizeof(gFolder) / sizeof(gFolder[0]) || release.size() >= sizeof(gRelease)) return;
  std::memcpy(gFolder, folderText.c_str(), (folderText.size() + 1) * sizeof(wchar_t));
  std::memcpy(gRelease, release.c_str(), release.size() + 1);
  gPreviousFilter = ::SetUnhandledExceptionFilter(&onUnhandledException);
  reserveCrashFilterStack();
  std::signal(SIGABRT, &onAbort);
  gInstalled = true;
}

}  // namespace vz
