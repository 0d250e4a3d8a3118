// Runs the process's Asio loop (vz::loop()) inside GLib's main loop on the one thread. GLib stays
// in charge (gtk_main); its poll step waits in Asio instead, on a private epoll set that mirrors
// GLib's descriptors, bounded by GLib's own timeout. Nothing polls on a timer: an idle process
// sleeps until a descriptor, a GLib timeout or an Asio timer wakes it.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <glib.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace vz::gtk {

class GlibAsioLoop {
 public:
  // Installs the poll function on GLib's default main context; later calls do nothing. The loop
  // lives as long as the process.
  static void install();

  GlibAsioLoop(const GlibAsioLoop&) = delete;
  GlibAsioLoop& operator=(const GlibAsioLoop&) = delete;

 private:
  explicit GlibAsioLoop(asio::io_context& io);

  static gint pollFunction(GPollFD* fds, guint count, gint timeout);
  gint poll(GPollFD* fds, guint count, gint timeout);
  // Runs the Asio handlers that are ready, at most a bounded number so GLib is never starved by a
  // task that keeps re-posting itself.
  void runReadyHandlers();
  // Makes the private epoll set hold exactly GLib's descriptors with GLib's events.
  void mirrorDescriptors(const GPollFD* fds, guint count);
  bool mirroredDescriptorReady();
  void reportWatchFailure(int fd, int error);

  asio::io_context& io_;
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning_;
  asio::posix::stream_descriptor epoll_;
  asio::steady_timer glibTimeout_;
  std::vector<std::pair<int, unsigned>> mirrored_;  // (descriptor, epoll events), sorted
  // Descriptors GLib polls that the set could not take -> errno of their last failed registration.
  std::map<int, int> failedDescriptors_;
  int depth_ = 0;
};

// Start-up work that holds the main thread for a while in one piece (creating the first browser
// view, then starting its web process) is split at GLib's turns: in between, GLib dispatches what
// waits (input, the web process's messages, timers). `action` runs on the loop once GLib has
// dispatched those; the awaitable resumes the same way. A redraw waits for `action`: the first
// view and its page's process start before the window's first frame, and the page loads while the
// frame is drawn.
void afterGlibTurn(std::function<void()> action);
asio::awaitable<void> nextGlibTurn();

}  // namespace vz::gtk
