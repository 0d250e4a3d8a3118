// A private system bus with the mock GeoClue (tests/components/geoclue_mock.py) on it, and the
// test's hands on it: what Start does next, how accurate GeoClue says it can be, and what the
// client was told.
#pragma once

#include "components/dbus/linux/dbus_connection.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/private_bus.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace vz::testing {

class MockGeoClue {
 public:
  static constexpr const char* kClientPath = "/org/freedesktop/GeoClue2/Client/1";

  explicit MockGeoClue(const std::filesystem::path& dir) : bus_(dir) {
    bus_.startMock("org.freedesktop.GeoClue2", {"-t", build_paths::geoclueMock});
  }

  // "fix", "fix-no-altitude", "no-fix", "agent-rejects", "disallowed", "switched-off"
  void setMode(const std::string& mode) {
    set({"org.freedesktop.GeoClue2", "/org/freedesktop/GeoClue2/Manager", "com.vavederezo.GeoClueTest"}, "Mode",
        dbus::Arg(mode));
  }
  void setAvailableAccuracyLevel(std::uint32_t level) {
    set({"org.freedesktop.GeoClue2", "/org/freedesktop/GeoClue2/Manager", "org.freedesktop.GeoClue2.Manager"},
        "AvailableAccuracyLevel", dbus::Arg(level));
  }
  Value clientProperty(const std::string& name) {
    return runTask(connection()->getProperty({"org.freedesktop.GeoClue2", kClientPath, "org.freedesktop.GeoClue2.Client"},
                                             name, std::chrono::seconds(5)));
  }
  // How often the client's method was called since the last forgetCalls() (none before the
  // client exists).
  int clientCalls(const std::string& method) {
    Value calls;
    try {
      calls = runTask(connection()->call(
          {"org.freedesktop.GeoClue2", kClientPath, "org.freedesktop.DBus.Mock", "GetCalls"}, {}, std::chrono::seconds(5)));
    } catch (const dbus::BusError&) {
      return 0;
    }
    int n = 0;
    for (const auto& call : calls.at(0)) n += call.at(1) == method;
    return n;
  }
  void forgetCalls() {
    try {
      runTask(connection()->call({"org.freedesktop.GeoClue2", kClientPath, "org.freedesktop.DBus.Mock", "ClearCalls"},
                                 {}, std::chrono::seconds(5)));
    } catch (const dbus::BusError&) {
      // no client yet: nothing to forget
    }
  }
  const std::string address() const { return bus_.address(); }

 private:
  std::shared_ptr<dbus::Connection> connection() {
    if (!connection_ || !connection_->isOpen()) connection_ = dbus::Connection::open(bus_.address());
    return connection_;
  }
  void set(dbus::Target target, const std::string& name, dbus::Arg value) {
    runTask(connection()->setProperty(std::move(target), name, std::move(value), std::chrono::seconds(5)));
  }

  PrivateBus bus_;
  std::shared_ptr<dbus::Connection> connection_;
};

}  // namespace vz::testing
