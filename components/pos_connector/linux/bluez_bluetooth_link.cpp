#include "components/pos_connector/linux/bluez_bluetooth_link.hpp"

#include "components/pos_connector/printer_query.hpp"

#include "components/dbus/linux/dbus_connection.hpp"
#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
#include "engine/debug_log.hpp"

#include <asio/generic/stream_protocol.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>

#include <optional>
#include <set>

namespace vz::components {
namespace {

constexpr const char* kBluez = "org.bluez";
constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
constexpr const char* kDeviceInterface = "org.bluez.Device1";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";

// The kernel's RFCOMM address (linux/bluetooth/rfcomm.h), declared here so the build needs no
// BlueZ development files: family, the device address with its bytes in reverse, the channel.
constexpr int kAfBluetooth = 31;
constexpr int kBtProtoRfcomm = 3;
struct RfcommAddress {
  sa_family_t family;
  std::uint8_t address[6];
  std::uint8_t channel;
} __attribute__((packed));

PlatformException unavailable(const std::string& why) {
  return PlatformException(pos_connector_channel::kBluetoothUnavailable, why);
}

// "00:11:22:AA:BB:CC" into the kernel's order; none when it is not such an address.
std::optional<RfcommAddress> rfcommAddress(const std::string& text, int channel) {
  RfcommAddress out{};
  out.family = kAfBluetooth;
  out.channel = static_cast<std::uint8_t>(channel);
  // Six pairs of digits and five colons make 17 characters. The check also keeps the indexing
  // below in range, as the highest index read is 5 * 3 + 1 = 16.
  if (text.size() != 17) return std::nullopt;
  for (int i = 0; i < 6; ++i) {
    // Pair i starts at i * 3, so the colon before it is at i * 3 - 1: index 2 for the second pair,
    // 14 for the last.
    if (i > 0 && text[i * 3 - 1] != ':') return std::nullopt;
    unsigned value = 0;
    for (int k = 0; k < 2; ++k) {
      char c = text[i * 3 + k];
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    // The first pair goes into the last byte: for "00:11:22:AA:BB:CC", i = 0 puts 0x00 in
    // address[5] and i = 5 puts 0xCC in address[0].
    out.address[5 - i] = static_cast<std::uint8_t>(value);
  }
  return out;
}

// A device as BlueZ describes it: its name (or alias) and address; none without a name.
std::optional<BluetoothDevice> deviceOf(const Value& interfaces) {
  auto device = interfaces.find(kDeviceInterface);
  if (device == interfaces.end() || !device->is_object()) return std::nullopt;
  // A property that is missing or not a string reads as empty, so the check below covers both
  // cases.
  auto text = [&](const char* key) -> std::string {
    auto it = device->find(key);
    return it != device->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string name = text("Name");
  std::string address = text("Address");
  if (name.empty() || address.empty()) return std::nullopt;
  return BluetoothDevice{name, address};
}

}  // namespace

// Held through a shared pointer that connect and send copy when they start, so the state stays
// valid across their waits even if the owning object goes away. `sending` admits one write at a
// time.
struct BluezBluetoothLink::Link {
  std::shared_ptr<asio::generic::stream_protocol::socket> socket;
  bool sending = false;
};

BluezBluetoothLink::BluezBluetoothLink(std::chrono::steady_clock::duration scanTime)
    : scanTime_(scanTime), link_(std::make_shared<Link>()) {}

BluezBluetoothLink::~BluezBluetoothLink() = default;

namespace {

// Turns any failure to reach the bus into the "BluetoothUnavailable" error that callers of
// discover expect.
std::shared_ptr<dbus::Connection> systemBus() {
  try {
    return dbus::Connection::systemBus();
  } catch (const std::exception& e) {
    throw unavailable(std::string("Bluetooth needs the system bus, which cannot be reached: ") + e.what());
  }
}

// Every object BlueZ has (adapters and the devices it knows), by path.
asio::awaitable<Value> bluezObjects(std::shared_ptr<dbus::Connection> bus) {
  dbus::MethodCall listObjects{kBluez, "/", kObjectManager, "GetManagedObjects"};
  std::optional<std::string> failure;
  Value reply;
  try {
    reply = co_await bus->call(listObjects, BluezBluetoothLink::kBusCallLimit);
  } catch (const dbus::BusError& e) {
    failure = e.message();
  }
  if (failure) throw unavailable("BlueZ does not answer on the system bus (is the bluetooth service running?): " + *failure);
  // The reply is a list of returned values; the first one is the map from object path to
  // interfaces.
  co_return reply.at(0);
}

// With several adapters, the first in the map's iteration order is used, and discover then keeps
// to devices below that path.
std::string firstAdapter(const Value& objects) {
  for (auto it = objects.begin(); it != objects.end(); ++it) {
    if (it.value().contains(kAdapterInterface)) return it.key();
  }
  throw unavailable("There is no Bluetooth adapter");
}

// One adapter call whose failure is only worth a line on the console.
asio::awaitable<void> adapterCall(std::shared_ptr<dbus::Connection> bus, std::string adapter, std::string member,
                                  std::vector<dbus::Arg> arguments) {
  dbus::MethodCall call{kBluez, adapter, kAdapterInterface, member};
  std::optional<std::string> failure;
  try {
    co_await bus->call(call, std::move(arguments), BluezBluetoothLink::kBusCallLimit);
  } catch (const dbus::BusError& e) {
    failure = e.name() + ": " + e.message();
  }
  if (failure) debugLog("Bluetooth: " + member + " failed: " + *failure);
}

// Unlike adapterCall, a failure here is thrown, because without a running scan discover could only
// report devices already known.
asio::awaitable<void> startDiscovery(std::shared_ptr<dbus::Connection> bus, std::string adapter) {
  dbus::MethodCall start{kBluez, adapter, kAdapterInterface, "StartDiscovery"};
  std::optional<std::string> failure;
  try {
    co_await bus->call(start, BluezBluetoothLink::kBusCallLimit);
  } catch (const dbus::BusError& e) {
    // Another program scanning already is fine; an adapter that is off or blocked is not.
    if (e.name() != "org.bluez.Error.InProgress") failure = e.message();
  }
  if (failure) throw unavailable("Bluetooth discovery did not start: " + *failure);
}

}  // namespace

asio::awaitable<std::vector<BluetoothDevice>> BluezBluetoothLink::discover(bool ble) {
  auto bus = systemBus();
  Value objects = co_await bluezObjects(bus);
  const std::string adapter = firstAdapter(objects);

  // Devices in the order they were seen: those BlueZ already knows, then those the scan finds.
  auto found = std::make_shared<std::vector<BluetoothDevice>>();
  // Shared because `take` is copied into the signal handler: both copies must fill the same list
  // and check the same set of addresses.
  auto seenAddresses = std::make_shared<std::set<std::string>>();
  auto take = [found, seenAddresses](const Value& interfaces) {
    // A repeated address keeps its first entry. A device without a name is not marked as seen, so
    // it can still be added if it is announced again with one.
    if (auto device = deviceOf(interfaces); device && seenAddresses->insert(device->address).second) {
      found->push_back(std::move(*device));
    }
  };
  for (auto it = objects.begin(); it != objects.end(); ++it) {
    // The trailing slash matters: "/org/bluez/hci1/" matches the devices of hci1 but neither the
    // adapter object itself nor anything under hci10.
    if (it.key().rfind(adapter + "/", 0) == 0) take(it.value());
  }
  // Subscribed before the scan starts, so that devices announced right after StartDiscovery are
  // not missed. The signal carries the object's path, then its interfaces.
  dbus::SignalMatch added{kBluez, "/", kObjectManager, "InterfacesAdded"};
  auto subscription = bus->subscribe(added, [take, adapter](const dbus::Signal& signal) {
    if (signal.arguments.size() < 2 || !signal.arguments[0].is_string()) return;
    if (signal.arguments[0].get<std::string>().rfind(adapter + "/", 0) != 0) return;
    take(signal.arguments[1]);
  });

  // "auto" scans for both classic and low-energy devices; "bredr" for classic ones only.
  std::vector<dbus::Arg> filter{dbus::Arg::properties({{"Transport", dbus::Arg(ble ? "auto" : "bredr")}})};
  // A refused filter is only logged, and the scan goes ahead without it.
  co_await adapterCall(bus, adapter, "SetDiscoveryFilter", std::move(filter));
  co_await startDiscovery(bus, adapter);
  // Devices are collected during this wait, by the signal handler.
  co_await sleepFor(scanTime_);
  // Also sent when startDiscovery accepted a scan that was already in progress; a refusal does not
  // spoil the result.
  co_await adapterCall(bus, adapter, "StopDiscovery", {});
  subscription.cancel();
  co_return *found;
}

asio::awaitable<bool> BluezBluetoothLink::connect(BluetoothDevice device) {
  auto link = link_;
  // The earlier link goes before the new address is even checked, so a failed connect does not
  // leave the previous printer linked. Closing also aborts a write still pending on that socket,
  // and its send answers false.
  if (link->socket) {
    std::error_code ignored;
    link->socket->close(ignored);
    link->socket.reset();
  }
  auto address = rfcommAddress(device.address, kSerialPortChannel);
  if (!address) {
    debugLog("Bluetooth printer " + device.name + ": \"" + device.address + "\" is not a device address");
    co_return false;
  }
  asio::generic::stream_protocol protocol(kAfBluetooth, kBtProtoRfcomm);
  auto socket = std::make_shared<asio::generic::stream_protocol::socket>(loop());
  std::error_code ec;
  // Opening fails when the kernel offers no RFCOMM sockets; the error code turns that into a
  // logged false.
  socket->open(protocol, ec);
  if (ec) {
    debugLog("Bluetooth printer " + device.name + ": no serial link possible here (" + ec.message() + ")");
    co_return false;
  }
  asio::generic::stream_protocol::endpoint endpoint(&*address, sizeof *address, kBtProtoRfcomm);
  try {
    co_await withTimeout(socket->async_connect(endpoint, asio::use_awaitable), kConnectLimit,
                         "Bluetooth printer " + device.name + " did not answer");
  } catch (...) {
    debugLog("Bluetooth printer " + device.name + " (" + device.address + "): " + errorText(std::current_exception()));
    co_return false;
  }
  // Stored only once connected, so isConnected does not report true while an attempt is still
  // under way.
  link->socket = std::move(socket);
  co_return true;
}

// Tells whether the socket is open on this side. A printer that was switched off can still read as
// connected until a send fails.
bool BluezBluetoothLink::isConnected() const { return link_->socket && link_->socket->is_open(); }

asio::awaitable<bool> BluezBluetoothLink::send(std::vector<std::uint8_t> data) {
  auto link = link_;
  // Held for the write: a connect meanwhile replaces the link but must not pull it from under it.
  auto socket = link->socket;
  // A second send during a write is refused, not queued, so the bytes of two jobs cannot mix. The
  // flag belongs to the link, so this holds even if connect has put in a new socket meanwhile.
  if (!socket || !socket->is_open() || link->sending) co_return false;
  link->sending = true;
  bool written = true;
  try {
    // `data` lives in the coroutine's frame, which keeps the buffer's bytes in place while the
    // write is suspended.
    co_await withTimeout(asio::async_write(*socket, asio::buffer(data), asio::use_awaitable), kWriteLimit,
                         "the Bluetooth printer stopped taking data");
  } catch (...) {
    debugLog("Bluetooth printer: " + errorText(std::current_exception()));
    written = false;
    std::error_code ignored;
    socket->close(ignored);
    // Only the socket that failed is removed: a connect during the write may have stored a new
    // one, which must stay.
    if (link->socket == socket) link->socket.reset();
  }
  // Reached after success and failure alike, since the handler above does not return; otherwise
  // later sends would be refused for good.
  link->sending = false;
  co_return written;
}

asio::awaitable<std::optional<std::vector<std::uint8_t>>> BluezBluetoothLink::query(std::vector<std::uint8_t> request,
                                                                                   std::size_t replyBytes,
                                                                                   std::chrono::milliseconds limit) {
  auto link = link_;
  auto socket = link->socket;
  if (!socket || !socket->is_open() || link->sending) co_return std::nullopt;
  // The question and its reply are the link's, like a job: nothing else is written meanwhile.
  link->sending = true;
  PrinterReply reply = co_await askPrinter(socket, std::move(request), replyBytes, limit);
  link->sending = false;
  if (reply.broken) {
    std::error_code ignored;
    socket->close(ignored);
    if (link->socket == socket) link->socket.reset();
  }
  if (!reply.written) co_return std::nullopt;
  co_return std::move(reply.bytes);
}

std::shared_ptr<BluetoothLink> platformBluetoothLink() { return std::make_shared<BluezBluetoothLink>(); }

}  // namespace vz::components
