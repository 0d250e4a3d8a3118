#include "engine/linux/glib_asio_loop.hpp"

#include "engine/async/completion.hpp"
#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "engine/debug_log.hpp"

#include <asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <sys/epoll.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace vz::gtk {
namespace {

// Enough to drain a burst of completions in one pass, small enough that GLib's sources (input,
// drawing, the browser's IPC) get their turn between bursts.
constexpr int kMaxHandlersPerPass = 64;
// How often GLib polls a descriptor that the private epoll set could not take.
constexpr std::chrono::milliseconds kUnwatchedPollInterval{10};

unsigned epollEventsOf(gushort glibEvents) {
  unsigned events = 0;
  if (glibEvents & G_IO_IN) events |= EPOLLIN;
  if (glibEvents & G_IO_OUT) events |= EPOLLOUT;
  if (glibEvents & G_IO_PRI) events |= EPOLLPRI;
  return events;
}

int newEpollDescriptor() {
  int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  return fd;
}

GlibAsioLoop*& installed() {
  static GlibAsioLoop* loop = nullptr;
  return loop;
}

}  // namespace

GlibAsioLoop::GlibAsioLoop(asio::io_context& io)
    : io_(io),
      keepRunning_(asio::make_work_guard(io)),
      epoll_(io, newEpollDescriptor()),
      glibTimeout_(io) {}

void GlibAsioLoop::install() {
  if (installed() != nullptr) return;
  // Lives until the process ends: GLib may poll until the very last moment.
  installed() = new GlibAsioLoop(loop());
  g_main_context_set_poll_func(g_main_context_default(), &GlibAsioLoop::pollFunction);
}

gint GlibAsioLoop::pollFunction(GPollFD* fds, guint count, gint timeout) {
  // Nothing may unwind into GLib's C code. Handlers are guarded one by one; this catches what the
  // poll step itself could throw (memory running out).
  try {
    return installed()->poll(fds, count, timeout);
  } catch (...) {
    reportUnhandled(std::current_exception());
    return g_poll(fds, count, 0);
  }
}

gint GlibAsioLoop::poll(GPollFD* fds, guint count, gint timeout) {
  // A GLib loop nested inside an Asio handler must not re-enter Asio's run functions; it polls
  // GLib alone until it returns to the outer pass.
  if (depth_ > 0) return g_poll(fds, count, timeout);
  // Restores the depth on every way out and hands GLib the errno of its own poll, not whatever
  // an Asio handler left behind.
  struct Pass {
    int& depth;
    int savedErrno = 0;
    explicit Pass(int& d) : depth(d) { ++depth; }
    ~Pass() {
      --depth;
      errno = savedErrno;
    }
  } pass(depth_);

  int ready = g_poll(fds, count, 0);
  pass.savedErrno = errno;
  if (ready != 0 || timeout == 0) {
    runReadyHandlers();
    return ready;
  }

  mirrorDescriptors(fds, count);
  if (!mirroredDescriptorReady()) {
    // Sleep in Asio until one of GLib's descriptors is ready, GLib's timeout passes or any Asio
    // operation completes. The two waits' handlers only wake runOne; cancelled ones run later.
    epoll_.async_wait(asio::posix::descriptor_base::wait_read, [](const std::error_code&) {});
    // A descriptor epoll refused is only seen by GLib's own polls: wake up for them regularly.
    if (!failedDescriptors_.empty() && (timeout < 0 || timeout > kUnwatchedPollInterval.count())) {
      timeout = static_cast<gint>(kUnwatchedPollInterval.count());
    }
    if (timeout > 0) {
      glibTimeout_.expires_after(std::chrono::milliseconds(timeout));
      glibTimeout_.async_wait([](const std::error_code&) {});
    }
    if (io_.stopped()) io_.restart();
    runOne();
    std::error_code ignored;
    epoll_.cancel(ignored);
    glibTimeout_.cancel();
  }
  runReadyHandlers();
  ready = g_poll(fds, count, 0);
  pass.savedErrno = errno;
  return ready;
}

void GlibAsioLoop::runReadyHandlers() {
  if (io_.stopped()) io_.restart();
  for (int i = 0; i < kMaxHandlersPerPass; ++i) {
    if (pollOne() == 0) break;
  }
}

void GlibAsioLoop::mirrorDescriptors(const GPollFD* fds, guint count) {
  std::vector<std::pair<int, unsigned>> wanted;
  wanted.reserve(count);
  for (guint i = 0; i < count; ++i) {
    unsigned events = epollEventsOf(fds[i].events);
    if (fds[i].fd < 0 || events == 0) continue;
    wanted.emplace_back(fds[i].fd, events);
  }
  std::sort(wanted.begin(), wanted.end());
  // One descriptor may appear several times with different events: merge them.
  std::vector<std::pair<int, unsigned>> merged;
  for (const auto& entry : wanted) {
    if (!merged.empty() && merged.back().first == entry.first) {
      merged.back().second |= entry.second;
    } else {
      merged.push_back(entry);
    }
  }

  int epfd = epoll_.native_handle();
  // Descriptors GLib no longer polls leave the set; a closed one already left it on its own. A
  // failure here leaves nothing to watch: the descriptor may be closed and its number reused by
  // a file epoll does not take (EPERM), or it never got in. Only descriptors GLib still polls
  // count as unwatched, or one such failure would keep the loop waking every
  // kUnwatchedPollInterval for the rest of the process's life.
  for (const auto& [fd, events] : mirrored_) {
    bool kept = std::binary_search(merged.begin(), merged.end(), std::make_pair(fd, 0u),
                                   [](const auto& a, const auto& b) { return a.first < b.first; });
    if (kept) continue;
    failedDescriptors_.erase(fd);
    ::epoll_ctl(epfd, EPOLL_CTL_DEL, fd, nullptr);
  }
  // Every wanted descriptor is (re)registered: a descriptor number that was closed and reused
  // since the last pass is a new file that epoll does not know yet (ENOENT, then add).
  for (const auto& [fd, events] : merged) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    int error = ::epoll_ctl(epfd, EPOLL_CTL_MOD, fd, &ev) == 0 ? 0 : errno;
    if (error == ENOENT) error = ::epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev) == 0 ? 0 : errno;
    if (error == 0) {
      failedDescriptors_.erase(fd);
    } else {
      reportWatchFailure(fd, error);
    }
  }
  mirrored_ = std::move(merged);
}

void GlibAsioLoop::reportWatchFailure(int fd, int error) {
  // Once per descriptor and error, not on every pass of the loop.
  auto [entry, inserted] = failedDescriptors_.try_emplace(fd, error);
  if (!inserted && entry->second == error) return;
  entry->second = error;
  debugLog("Event loop: cannot watch descriptor " + std::to_string(fd) + " for GLib (epoll_ctl: " +
           std::system_category().message(error) + "); it is polled every " +
           std::to_string(kUnwatchedPollInterval.count()) + " ms instead");
}

bool GlibAsioLoop::mirroredDescriptorReady() {
  epoll_event ev{};
  return ::epoll_wait(epoll_.native_handle(), &ev, 1, 0) > 0;
}

void afterGlibTurn(std::function<void()> action) {
  // An idle source at the default priority: GLib dispatches it in a turn with what else is ready
  // (input, timers, the browser's messages), and before redraws.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<std::function<void()>*>(data);
        asio::post(loop(), std::move(*pending));
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(action)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

asio::awaitable<void> nextGlibTurn() {
  Completion<void> turned;
  afterGlibTurn([turned]() mutable { turned.complete(); });
  co_await turned.wait();
}

}  // namespace vz::gtk
