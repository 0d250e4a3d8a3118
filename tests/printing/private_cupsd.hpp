// A CUPS scheduler of the test's own: its own configuration, spool, state and log folders and a
// local socket in a fresh temporary folder, so tests never see the machine's printers and several
// test processes (and other people's schedulers) run side by side. Clients find it through
// CUPS_SERVER = socketPath().
#pragma once

#include "tests/support/child_process.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace vz::testing {

class PrivateCupsd {
 public:
  // Starts the scheduler and waits until it answers; throws when it does not within 10 seconds.
  PrivateCupsd();
  // Stops it (TERM, then waits for it) and removes its folder.
  ~PrivateCupsd();
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  const std::string& socketPath() const { return socket_; }
  // A raw queue (no driver, bytes pass unchanged) to `deviceUri`, enabled and accepting jobs.
  void addRawQueue(const std::string& name, const std::string& deviceUri) const;
  void removeQueue(const std::string& name) const;
  // The scheduler's error log, for failure messages.
  std::string errorLog() const;

 private:
  void run(const std::string& command) const;

  std::filesystem::path dir_;
  std::string socket_;
  std::unique_ptr<ChildProcess> cupsd_;
};

}  // namespace vz::testing
