// The data folder's one shell on Linux: an exclusive lock on "shell.lock" in the folder (the kernel
// drops it when the process ends, however it ends) and a local socket "shell.socket" beside it on
// which later starts hand over their arguments. The socket file of a killed shell stays behind;
// whoever holds the lock replaces it.
#include "engine/shell_instance.hpp"

#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
#include "engine/debug_log.hpp"

#include <asio/co_spawn.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace vz {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kLockFile = "shell.lock";
constexpr const char* kSocketFile = "shell.socket";
// Between two tries of a later start (the running shell may be between its lock and its socket).
constexpr auto kRetryPause = std::chrono::milliseconds(50);
// How long the running shell waits for a connected start to send its line.
constexpr auto kHandOverReadLimit = std::chrono::seconds(2);
// After a failed accept (out of descriptors), before the next one.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);

std::string shellErrnoText() { return std::strerror(errno); }

class ShellFd {
 public:
  explicit ShellFd(int fd = -1) : fd_(fd) {}
  ShellFd(ShellFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ShellFd& operator=(ShellFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~ShellFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The socket's address. A folder too deep for a socket path (108 bytes) is reached through the
// folder's descriptor in /proc instead.
struct ShellSocketAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

ShellSocketAddress shellSocketAddressIn(const fs::path& folder, int folderFd) {
  std::string path = (folder / kSocketFile).string();
  ShellSocketAddress out;
  out.address.sun_family = AF_UNIX;
  if (path.size() >= sizeof out.address.sun_path) {
    path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + kSocketFile;
  }
  std::memcpy(out.address.sun_path, path.c_str(), path.size() + 1);
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return out;
}

std::string shellEnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The pid the running shell wrote into the lock file, for the message of a start that cannot
// reach it.
std::string shellLockHolder(int lockFd) {
  char text[32] = {};
  ssize_t n = ::pread(lockFd, text, sizeof text - 1, 0);
  std::string pid = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  return pid.empty() ? "unknown" : pid;
}

enum class HandOverAttempt { taken, noAnswer };

// One try of a later start: connect, send the hand-over, wait for the answer until `deadline`.
HandOverAttempt handOverOnce(const ShellSocketAddress& address, const std::string& line, Clock::time_point deadline,
                     pid_t& runningPid) {
  ShellFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return HandOverAttempt::noAnswer;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
    return HandOverAttempt::noAnswer;  // no socket yet, or the file of a shell that is gone
  }
  ucred peer{};
  socklen_t peerLength = sizeof peer;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) == 0) runningPid = peer.pid;
  // A line of at most 64 KiB: the socket's buffer takes it even while the shell has not accepted
  // yet; the limit only guards against a buffer smaller than that.
  timeval sendLimit{};
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (left <= 0) return HandOverAttempt::noAnswer;
  sendLimit.tv_sec = static_cast<time_t>(left / 1000000);
  sendLimit.tv_usec = static_cast<suseconds_t>(left % 1000000);
  ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
  if (::send(socket.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    return HandOverAttempt::noAnswer;
  }
  std::string answer;
  char buffer[64];
  while (answer.size() < kHandOverTaken.size()) {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (wait <= 0) return HandOverAttempt::noAnswer;
    pollfd readable{socket.get(), POLLIN, 0};
    int ready = ::poll(&readable, 1, static_cast<int>(wait));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return HandOverAttempt::noAnswer;
    ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return HandOverAttempt::noAnswer;  // the shell ended meanwhile: try for the lock again
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer.compare(0, kHandOverTaken.size(), kHandOverTaken) == 0 ? HandOverAttempt::taken : HandOverAttempt::noAnswer;
}

using HandOverAcceptor = asio::local::stream_protocol::acceptor;
using HandOverSocket = asio::local::stream_protocol::socket;

// What the running shell keeps: the lock, the listening socket, and the host's handler.
struct ShellClaimState {
  fs::path folder;
  ShellFd lock;
  ShellFd folderFd;
  std::optional<HandOverAcceptor> acceptor;
  ShellInstance::LaterStartHandler handler;
};

asio::awaitable<void> readHandOver(HandOverSocket& socket, std::string& line) {
  asio::streambuf buffer(kMaxHandOverSize);
  std::size_t n = co_await asio::async_read_until(socket, buffer, '\n', asio::use_awaitable);
  line.assign(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + static_cast<std::ptrdiff_t>(n));
}

asio::awaitable<void> serveLaterStart(std::shared_ptr<ShellClaimState> claim, HandOverSocket socket) {
  std::string line;
  try {
    co_await withTimeout(readHandOver(socket, line), kHandOverReadLimit, "hand-over");
  } catch (const std::exception&) {
    co_return;  // silent, too long or gone: that start says so itself
  }
  auto handOver = decodeHandOver(line);
  if (!handOver) {
    debugLog("The shell's hand-over socket received something that is not a hand-over; ignored");
    co_return;
  }
  debugLog(handOverTakenLine(*handOver));
  if (claim->handler) invokeGuarded([&] { claim->handler(*handOver); });
  asio::error_code ignored;
  co_await asio::async_write(socket, asio::buffer(kHandOverTaken.data(), kHandOverTaken.size()),
                             asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<void> acceptLaterStarts(std::shared_ptr<ShellClaimState> claim) {
  for (;;) {
    HandOverSocket socket(loop());
    asio::error_code error;
    co_await claim->acceptor->async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::operation_aborted || !claim->acceptor->is_open()) co_return;
    if (error) {
      co_await sleepFor(kAcceptPause);
      continue;
    }
    spawn(serveLaterStart(claim, std::move(socket)));
  }
}

class PosixShellInstance final : public ShellInstance {
 public:
  explicit PosixShellInstance(std::shared_ptr<ShellClaimState> claim) : claim_(std::move(claim)) {}
  ~PosixShellInstance() override {
    if (claim_->acceptor) {
      asio::error_code ignored;
      claim_->acceptor->close(ignored);
      ::unlinkat(claim_->folderFd.get(), kSocketFile, 0);
    }
    claim_->lock.reset();  // last: a start that finds the lock free finds no socket of ours
  }
  void onLaterStart(LaterStartHandler handler) override { claim_->handler = std::move(handler); }

 private:
  std::shared_ptr<ShellClaimState> claim_;
};

// The lock is ours: write our pid for the messages of others, replace a socket file a killed shell
// left, and listen. A shell that cannot listen still runs; later starts then say they cannot
// reach it.
std::unique_ptr<ShellInstance> becomeTheShell(std::shared_ptr<ShellClaimState> claim) {
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(claim->lock.get(), 0) != 0 ||
      ::pwrite(claim->lock.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    debugLog("The lock file " + (claim->folder / kLockFile).string() + " cannot hold the shell's pid: " + shellErrnoText());
  }
  ::unlinkat(claim->folderFd.get(), kSocketFile, 0);
  ShellSocketAddress address = shellSocketAddressIn(claim->folder, claim->folderFd.get());
  ShellFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0 ||
      ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0 ||
      ::fchmodat(claim->folderFd.get(), kSocketFile, S_IRUSR | S_IWUSR, 0) != 0 || ::listen(listener.get(), 8) != 0) {
    debugLog("Later starts cannot reach this shell: no socket " + (claim->folder / kSocketFile).string() + ": " +
             shellErrnoText());
    return std::make_unique<PosixShellInstance>(std::move(claim));
  }
  claim->acceptor.emplace(loop(), asio::local::stream_protocol(), listener.release());
  spawn(acceptLaterStarts(claim));
  return std::make_unique<PosixShellInstance>(std::move(claim));
}

}  // namespace

std::unique_ptr<ShellInstance> claimDataFolder(const fs::path& folder, const std::vector<std::string>& arguments,
                                               std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    throw ShellClaimError("cannot create the data folder " + folder.string() + ": " + error.message());
  }
  auto claim = std::make_shared<ShellClaimState>();
  claim->folder = folder;
  claim->folderFd.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (claim->folderFd.get() < 0) {
    throw ShellClaimError("cannot open the data folder " + folder.string() + ": " + shellErrnoText());
  }
  const fs::path lockPath = folder / kLockFile;
  // Close-on-exec: a lock inherited by the browser's processes would outlive a killed shell.
  claim->lock.reset(::openat(claim->folderFd.get(), kLockFile, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (claim->lock.get() < 0) {
    throw ShellClaimError("cannot write the lock file " + lockPath.string() + ": " + shellErrnoText() +
                          " (without it a second shell could run on the same data folder)");
  }

  const ShellSocketAddress address = shellSocketAddressIn(folder, claim->folderFd.get());
  std::optional<std::string> line;
  pid_t runningPid = 0;
  for (;;) {
    if (::flock(claim->lock.get(), LOCK_EX | LOCK_NB) == 0) return becomeTheShell(std::move(claim));
    if (errno != EWOULDBLOCK && errno != EINTR) {
      throw ShellClaimError("cannot lock " + lockPath.string() + ": " + shellErrnoText());
    }
    if (!line) {
      HandOver handOver;
      handOver.pid = ::getpid();
      handOver.arguments = arguments;
      handOver.activationToken = shellEnvironmentText("XDG_ACTIVATION_TOKEN");
      if (handOver.activationToken.empty()) handOver.activationToken = shellEnvironmentText("DESKTOP_STARTUP_ID");
      line = encodeHandOver(handOver);
    }
    if (handOverOnce(address, *line, deadline, runningPid) == HandOverAttempt::taken) {
      debugLog("Handed over to the shell already running for the data folder " + folder.string() + " (pid " +
               std::to_string(runningPid) + ")");
      return nullptr;
    }
    if (Clock::now() + kRetryPause >= deadline) break;
    std::this_thread::sleep_for(kRetryPause);
  }
  throw ShellClaimError("the shell already running for the data folder " + folder.string() + " (pid " +
                        shellLockHolder(claim->lock.get()) + ") does not answer within " +
                        std::to_string(limit.count()) + " ms; not starting a second one");
}

}  // namespace vz
