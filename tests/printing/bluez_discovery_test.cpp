// Bluetooth discovery through BlueZ, against python3-dbusmock's BlueZ on a private system bus: the
// devices in the order they were seen, through the connector's channel to the registry's cache,
// and clear failures without a bus, without BlueZ or without an adapter.
#include "app/services/printer_service/pos_connector_service.hpp"
#include "components/dbus/linux/dbus_connection.hpp"
#include "components/pos_connector/linux/bluez_bluetooth_link.hpp"
#include "components/pos_connector/pos_connector_component.hpp"
#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/support/private_bus.hpp"
#include "tests/support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vz::testing {
namespace {

using namespace std::chrono_literals;
using components::BluezBluetoothLink;
using dbus::Arg;

constexpr const char* kMock = "org.bluez.Mock";

std::string discoveryFailure(BluezBluetoothLink& link) {
  try {
    runTask(link.discover(true));
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.code(), "BluetoothUnavailable");
    return e.message().value_or("");
  }
  return "no failure";
}

class BluezDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_unique<PrivateBus>(dir_ / "bus");
  }
  void TearDown() override {
    channels().clear();
    bus_.reset();
  }
  void startBluez() {
    bus_->startMock("org.bluez", {"-t", "bluez5"});
    connection_ = dbus::Connection::systemBus();
  }
  void mockCall(const char* member, std::vector<Arg> arguments) {
    dbus::MethodCall call{"org.bluez", "/org/bluez", kMock, member};
    runTask(connection_->call(call, std::move(arguments), 5s));
  }
  Value adapterCalls(const std::string& method) {
    dbus::MethodCall call{"org.bluez", "/org/bluez/hci0", "org.freedesktop.DBus.Mock", "GetMethodCalls"};
    std::vector<Arg> arguments{Arg(method)};
    return runTask(connection_->call(call, std::move(arguments), 5s)).at(0);
  }

  ScratchDir dir_{"vz-bluez"};
  std::unique_ptr<PrivateBus> bus_;
  std::shared_ptr<dbus::Connection> connection_;
};

TEST_F(BluezDiscoveryTest, DevicesComeInTheOrderTheyWereSeenAndTheRegistryKeepsTheFirstOfEachName) {
  startBluez();
  mockCall("AddAdapter", {Arg("hci0"), Arg("till")});
  mockCall("AddDevice", {Arg("hci0"), Arg("00:11:22:33:44:01"), Arg("MTP-II")});
  components::PosConnectorComponent::registerComponent(std::make_shared<BluezBluetoothLink>(800ms));

  // Two more printers show up while the scan runs, one of them with a name already seen.
  // The connection is a parameter, so the coroutine frame holds it: the lambda itself is gone
  // once it has started.
  spawn([](std::shared_ptr<dbus::Connection> connection) -> asio::awaitable<void> {
    co_await sleepFor(200ms);
    dbus::MethodCall add{"org.bluez", "/org/bluez", kMock, "AddDevice"};
    std::vector<Arg> kitchen{Arg("hci0"), Arg("00:11:22:33:44:02"), Arg("Kitchen BT")};
    co_await connection->call(add, std::move(kitchen), 5s);
    std::vector<Arg> twin{Arg("hci0"), Arg("00:11:22:33:44:03"), Arg("MTP-II")};
    co_await connection->call(add, std::move(twin), 5s);
  }(connection_));
  auto started = std::chrono::steady_clock::now();
  auto devices = runTask(app::PosConnectorService().getPrintersHardware(true));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 800ms) << "the scan runs its time";
  EXPECT_EQ(devices, (std::vector<BluetoothDevice>{{"MTP-II", "00:11:22:33:44:01"}, {"Kitchen BT", "00:11:22:33:44:02"}}));

  // The adapter was asked to scan for both kinds of devices, and to stop again.
  EXPECT_EQ(adapterCalls("SetDiscoveryFilter").size(), 1u);
  EXPECT_EQ(adapterCalls("StartDiscovery").size(), 1u);
  EXPECT_EQ(adapterCalls("StopDiscovery").size(), 1u);
  Value filter = adapterCalls("SetDiscoveryFilter")[0][1][0];
  EXPECT_EQ(filter["Transport"], "auto");
}

TEST_F(BluezDiscoveryTest, WithoutAnAdapterOrWithoutBluezDiscoveryFailsClearly) {
  BluezBluetoothLink link(100ms);
  EXPECT_EQ(discoveryFailure(link).rfind("BlueZ does not answer on the system bus", 0), 0u);
  startBluez();
  EXPECT_EQ(discoveryFailure(link), "There is no Bluetooth adapter");
}

TEST_F(BluezDiscoveryTest, WithoutASystemBusDiscoveryFailsAtOnce) {
  bus_.reset();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
  BluezBluetoothLink link(100ms);
  std::string text = discoveryFailure(link);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  EXPECT_EQ(text.rfind("Bluetooth needs the system bus", 0), 0u) << text;
}

TEST_F(BluezDiscoveryTest, ALinkThatCannotOpenAnswersFalseAndSendsNothing) {
  BluezBluetoothLink link(100ms);
  EXPECT_FALSE(runTask(link.connect({"MTP-II", "not an address"})));
  // Machines without Bluetooth support refuse the serial socket itself; with it, nobody answers.
  EXPECT_FALSE(runTask(link.connect({"MTP-II", "00:11:22:33:44:01"})));
  EXPECT_FALSE(link.isConnected());
  EXPECT_FALSE(runTask(link.send({0x1B, 0x40})));
  EXPECT_FALSE(runTask(link.query({0x10, 0x04, 0x04}, 1, 300ms))) << "no question over a link that is not open";
}

}  // namespace
}  // namespace vz::testing
