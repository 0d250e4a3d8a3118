// A printer's side of TCP for tests: listens on a loopback address, takes every connection in turn
// and keeps the bytes of each (one job per connection). It runs on a thread of its own, so it also
// serves jobs while the test waits for another process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vz::testing {

class RawListener {
 public:
  // Port 0 picks a free port. Throws when the address cannot be bound.
  explicit RawListener(const std::string& address = "127.0.0.1", int port = 0);
  ~RawListener();
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  int port() const { return port_; }
  const std::string& address() const { return address_; }
  // socket://address:port, for a raw CUPS queue.
  std::string deviceUri() const;

  // Waits until `count` jobs arrived (each complete: the peer closed) or `limit` passed.
  bool waitForJobs(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::vector<std::vector<std::uint8_t>> jobs() const;
  std::size_t connections() const;

 private:
  void serve();

  std::string address_;
  int port_ = 0;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::uint8_t>> jobs_;
  std::size_t connections_ = 0;
};

}  // namespace vz::testing
