// A private D-Bus system bus for one test: its own dbus-daemon with its own configuration and
// socket in a scratch folder, named by DBUS_SYSTEM_BUS_ADDRESS while it runs, and mock services
// on it from python3-dbusmock.
#pragma once

#include "tests/support/child_process.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef VZ_SYSTEM_PYTHON
#define VZ_SYSTEM_PYTHON "/usr/bin/python3"
#endif

namespace vz::testing {

class PrivateBus {
 public:
  explicit PrivateBus(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    // A socket's path has room for about 100 characters: it gets a short folder of its own.
    char socketDir[] = "/tmp/vzbus-XXXXXX";
    if (::mkdtemp(socketDir) == nullptr) throw std::runtime_error("cannot make a folder for the bus socket");
    socketDir_ = socketDir;
    socket_ = socketDir_ / "system_bus_socket";
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>system</type>\n"
           "  <listen>unix:path=" << socket_.string() << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow send_type=\"method_call\"/>\n"
           "    <allow send_type=\"signal\"/>\n"
           "    <allow send_type=\"method_return\"/>\n"
           "    <allow send_type=\"error\"/>\n"
           "    <allow receive_type=\"method_call\"/>\n"
           "    <allow receive_type=\"signal\"/>\n"
           "    <allow receive_type=\"method_return\"/>\n"
           "    <allow receive_type=\"error\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + (dir_ / "bus.conf").string()},
        dir_ / "daemon-output.txt");
    try {
      waitFor([&] { return std::filesystem::exists(socket_); }, "the private bus did not start");
    } catch (...) {
      std::error_code ignored;
      std::filesystem::remove_all(socketDir_, ignored);
      throw;
    }
    const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (previous != nullptr) previousAddress_ = previous;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address().c_str(), 1);
  }

  ~PrivateBus() {
    mocks_.clear();
    daemon_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(socketDir_, ignored);
    if (previousAddress_) {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  std::string address() const { return "unix:path=" + socket_.string(); }

  // Starts `python3 -m dbusmock --system ARGS...` (a template or a name, path and interface) and
  // waits until `busName` is owned on the bus. The mock ends with the bus.
  void startMock(const std::string& busName, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{VZ_SYSTEM_PYTHON, "-m", "dbusmock", "--system"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto output = dir_ / ("mock-" + std::to_string(mocks_.size()) + ".txt");
    mocks_.push_back(std::make_unique<ChildProcess>(argv, output));
    std::string probe = "dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                        "org.freedesktop.DBus.NameHasOwner string:" + busName + " 2>/dev/null | grep -q 'boolean true'";
    waitFor([&] { return std::system(probe.c_str()) == 0; }, "the mock " + busName + " did not appear on the bus");
  }

  // Ends the daemon (the bus goes away under its clients).
  void stopDaemon() { daemon_.reset(); }

 private:
  template <class Predicate>
  void waitFor(Predicate ready, const std::string& problem) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(problem);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::filesystem::path dir_;
  std::filesystem::path socketDir_;
  std::filesystem::path socket_;
  std::unique_ptr<ChildProcess> daemon_;
  std::vector<std::unique_ptr<ChildProcess>> mocks_;
  std::optional<std::string> previousAddress_;
};

}  // namespace vz::testing
