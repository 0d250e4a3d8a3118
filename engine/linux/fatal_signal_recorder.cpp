// The fatal-signal handler on Linux. Inside the handler only async-signal-safe calls are made
// (open, write, read, close, rename, clock_gettime, getpid, sigaction, raise) plus glibc's
// backtrace(), which is made safe enough by calling it once beforehand so that its unwinder is
// loaded. Everything it needs (folder, release) is copied into fixed buffers when it is installed.
#include "engine/crash_record.hpp"
#include "engine/crash_record_writer.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

namespace vz {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int kMaxFrames = 64;
constexpr std::size_t kAltStackSize = 64 * 1024;

char gFolder[1024];
char gRelease[128];
struct sigaction gPrevious[sizeof(kSignals) / sizeof(kSignals[0])];
volatile sig_atomic_t gHandling = 0;
bool gInstalled = false;
// The handler's own stack, for the process's life.
alignas(16) char gAltStack[kAltStackSize];

// ---- async-signal-safe writing ----

struct FdSink {
  int fd;
  void write(const char* data, std::size_t n) const {
    while (n > 0) {
      ssize_t written = ::write(fd, data, n);
      if (written <= 0) {
        if (written < 0 && errno == EINTR) continue;
        return;
      }
      data += written;
      n -= static_cast<std::size_t>(written);
    }
  }
};
using Out = CrashRecordWriter<FdSink>;

// Appends to a fixed buffer; silently stops at its end.
struct PathBuilder {
  char path[1200];
  std::size_t length = 0;
  void add(const char* s) {
    while (*s != '\0' && length + 1 < sizeof(path)) path[length++] = *s++;
    path[length] = '\0';
  }
  void addDecimal(long long value) {
    char digits[24];
    int i = sizeof(digits) - 1;
    digits[i] = '\0';
    unsigned long long v = value < 0 ? 0 : static_cast<unsigned long long>(value);
    do {
      digits[--i] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    add(digits + i);
  }
};

// The executable mappings of /proc/self/maps, one "map " line each.
void writeMappings(Out& out) {
  int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char chunk[4096];
  char line[1024];
  std::size_t length = 0;
  bool overlong = false;
  auto finishLine = [&] {
    // "start-end perms ...": keep the line when perms has an x.
    const char* space = static_cast<const char*>(std::memchr(line, ' ', length));
    if (!overlong && space != nullptr && space + 4 < line + length && space[3] == 'x') {
      out.text("map ");
      out.bytes(line, length);
      out.text("\n");
    }
    length = 0;
    overlong = false;
  };
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n') {
        finishLine();
      } else if (length < sizeof(line)) {
        line[length++] = chunk[i];
      } else {
        overlong = true;
      }
    }
  }
  if (length > 0) finishLine();
  ::close(fd);
}

std::uintptr_t programCounter(void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  if (uc == nullptr) return 0;
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  return 0;
#endif
}

void writeRecord(int signal, siginfo_t* info, void* context) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  PathBuilder finalPath;
  finalPath.add(gFolder);
  finalPath.add("/crash-");
  finalPath.addDecimal(now.tv_sec);
  finalPath.add("-");
  finalPath.addDecimal(::getpid());
  finalPath.add(kCrashRecordExtension);
  PathBuilder tempPath = finalPath;
  tempPath.add(".tmp");

  int fd = ::open(tempPath.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  Out out(FdSink{fd});
  out.text("vavederezo crash record 1\nsignal ");
  out.decimal(signal);
  out.text("\ncode ");
  out.decimal(info != nullptr ? info->si_code : 0);
  out.text("\naddress ");
  out.hex(info != nullptr ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0);
  if (std::uintptr_t pc = programCounter(context); pc != 0) {
    out.text("\npc ");
    out.hex(pc);
  }
  out.text("\ntime ");
  out.decimal(now.tv_sec);
  out.text("\nrelease ");
  out.text(gRelease);
  out.text("\n");
  void* frames[kMaxFrames];
  int count = ::backtrace(frames, kMaxFrames);
  for (int i = 0; i < count; ++i) {
    out.text("frame ");
    out.hex(reinterpret_cast<std::uintptr_t>(frames[i]));
    out.text("\n");
  }
  writeMappings(out);
  out.text("end\n");
  ::fsync(fd);
  ::close(fd);
  ::rename(tempPath.path, finalPath.path);
}

void onFatalSignal(int signal, siginfo_t* info, void* context) {
  if (gHandling == 0) {
    gHandling = 1;
    int savedErrno = errno;
    writeRecord(signal, info, context);
    errno = savedErrno;
  }
  // Hand the signal on as if we had never been here: the earlier handler, or the default action.
  for (std::size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
    if (kSignals[i] != signal) continue;
    struct sigaction previous = gPrevious[i];
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
    ::sigaction(signal, &previous, nullptr);
  }
  // A fault strikes again when the instruction is retried; a sent signal (abort, kill) has to be
  // raised again, and arrives once this handler returns.
  if (info == nullptr || info->si_code <= 0) ::raise(signal);
}

}  // namespace

void reserveCrashFilterStack() {}

void installFatalSignalRecorder(const std::filesystem::path& folder, const std::string& release) {
  if (gInstalled) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string folderText = folder.string();
  if (folderText.size() >= sizeof(gFolder) || release.size() >= sizeof(gRelease)) return;
  std::memcpy(gFolder, folderText.c_str(), folderText.size() + 1);
  std::memcpy(gRelease, release.c_str(), release.size() + 1);

  // The first backtrace() loads the unwinder (a dlopen), which must not happen in the handler.
  void* warmUp[2];
  ::backtrace(warmUp, 2);

  // Its own stack, so a stack overflow can still be recorded.
  stack_t stack{};
  stack.ss_sp = gAltStack;
  stack.ss_size = sizeof(gAltStack);
  ::sigaltstack(&stack, nullptr);

  struct sigaction action{};
  action.sa_sigaction = &onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
    ::sigaction(kSignals[i], &action, &gPrevious[i]);
  }
  gInstalled = true;
}

}  // namespace vz
