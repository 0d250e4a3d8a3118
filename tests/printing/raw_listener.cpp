/*
 * Accepts TCP connections one at a time on a background thread and stores what each peer sent once
 * that peer closes. The constructor binds and creates the wake pipe before it starts the thread,
 * so serve() finds its descriptors ready; the destructor writes to the pipe and joins before it
 * closes them. jobs_ and connections_ are shared with the test's thread and are touched only under
 * mutex_.
 */
#include "tests/printing/raw_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace vz::testing {

RawListener::RawListener(const std::string& address, int port) : address_(address) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) throw std::invalid_argument("bad address " + address);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
  }
  // With port 0 the kernel picks the number during bind, so it is read back here for port() and
  // deviceUri().
  socklen_t length = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wakeFd_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  thread_ = std::thread([this] { serve(); });
}

RawListener::~RawListener() {
  char stop = 'x';
  (void)!::write(wakeFd_[1], &stop, 1);
  thread_.join();
  ::close(listenFd_);
  ::close(wakeFd_[0]);
  ::close(wakeFd_[1]);
}

std::string RawListener::deviceUri() const { return "socket://" + address_ + ":" + std::to_string(port_); }

void RawListener::serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake byte is never read, so the pipe stays readable for whichever poll comes next.
    if (fds[1].revents) return;
    int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    {
      std::lock_guard lock(mutex_);
      // Counted at accept, so connections() can run ahead of jobs().size() while a peer is still
      // sending.
      ++connections_;
    }
    std::vector<std::uint8_t> job;
    char buffer[65536];
    for (;;) {
      pollfd c[2] = {{client, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
      if (::poll(c, 2, -1) < 0) continue;
      if (c[1].revents) {
        ::close(client);
        return;
      }
      ssize_t n = ::read(client, buffer, sizeof buffer);
      // Zero is the peer's close; a read error ends the job too, with the bytes received so far.
      if (n <= 0) break;
      job.insert(job.end(), buffer, buffer + n);
    }
    ::close(client);
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    changed_.notify_all();
  }
}

bool RawListener::waitForJobs(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Jobs that arrived before the call count at once; a timeout returns false.
  return changed_.wait_for(lock, limit, [&] { return jobs_.size() >= count; });
}

std::vector<std::vector<std::uint8_t>> RawListener::jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

std::size_t RawListener::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

}  // namespace vz::testing
