// The D-Bus system bus from the loop, over sd-bus: method calls and property reads as tasks with a
// time limit, and signal subscriptions whose callbacks run on the loop. Native components use it
// for GeoClue (location) and BlueZ (Bluetooth printers).
//
//   auto bus = dbus::Connection::systemBus();      // BusError at once when there is no bus
//   dbus::MethodCall getClient{"org.freedesktop.GeoClue2", "/org/freedesktop/GeoClue2/Manager",
//                              "org.freedesktop.GeoClue2.Manager", "GetClient"};
//   Value reply = co_await bus->call(getClient, 5s);
//   std::string client = reply[0];
//   dbus::Target target{"org.freedesktop.GeoClue2", client, "org.freedesktop.GeoClue2.Client"};
//   co_await bus->setProperty(target, "DesktopId", dbus::Arg("vavederezo"), 5s);
//   auto subscription = bus->subscribe({.path = client, .interface = "org.freedesktop.GeoClue2.Client",
//                                       .member = "LocationUpdated"},
//                                      [](const dbus::Signal& signal) { ... signal.arguments[1] ... });
//
// What the bus sends arrives as Value: integers, booleans, doubles, texts (object paths and
// signatures too), arrays, structs as arrays, dictionaries as objects with text keys, variants as
// their content, byte arrays as binary values; unix file descriptors are not passed (null).
// What we send is dbus::Arg, which carries its D-Bus type. (Inside a coroutine, name a MethodCall
// or Target before the co_await: GCC 12 destroys braced temporaries of a co_await twice.) Failures are BusError with the bus's
// error name: a call that ran out of time fails with "org.freedesktop.DBus.Error.NoReply", a lost
// connection fails every call that waits on it. Nothing here blocks: connecting to the bus's
// socket does not wait for the bus, and everything after it runs on the loop.
#pragma once

#include "engine/value.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vz::dbus {

class BusError : public std::runtime_error {
 public:
  BusError(std::string name, const std::string& message)
      : std::runtime_error(name + ": " + message), name_(std::move(name)), message_(message) {}
  const std::string& name() const { return name_; }
  const std::string& message() const { return message_; }
  bool isTimeout() const { return name_ == "org.freedesktop.DBus.Error.NoReply" || name_ == "org.freedesktop.DBus.Error.Timeout"; }

 private:
  std::string name_;
  std::string message_;
};

// One value to send, with its D-Bus type.
class Arg {
 public:
  Arg(bool value);                 // b
  Arg(std::int32_t value);         // i
  Arg(std::uint32_t value);        // u
  Arg(std::int64_t value);         // x
  Arg(std::uint64_t value);        // t
  Arg(double value);               // d
  Arg(std::string value);          // s
  Arg(const char* value);          // s
  static Arg byte(std::uint8_t value);
  static Arg int16(std::int16_t value);
  static Arg uint16(std::uint16_t value);
  static Arg objectPath(std::string path);
  static Arg signature(std::string signature);
  static Arg variant(Arg inner);
  // All items have `elementSignature` (an empty array needs it too).
  static Arg array(std::string elementSignature, std::vector<Arg> items);
  static Arg bytes(std::vector<std::uint8_t> data);  // ay
  static Arg structure(std::vector<Arg> fields);
  static Arg dictionary(std::string keySignature, std::string valueSignature,
                        std::vector<std::pair<Arg, Arg>> entries);
  // a{sv}, the usual options and property map: each value goes into a variant.
  static Arg properties(std::vector<std::pair<std::string, Arg>> entries);

  const std::string& signature() const { return signature_; }

 private:
  Arg() = default;
  friend struct ArgWriter;

  std::string signature_;
  std::int64_t integer_ = 0;
  std::uint64_t unsignedInteger_ = 0;
  double real_ = 0;
  std::string text_;
  std::vector<std::uint8_t> bytes_;
  std::vector<Arg> children_;  // variant: one; array, struct: items; dictionary: key, value, key, ...
};

// Which object and interface a call or a property read is about.
struct Target {
  std::string destination;  // bus name
  std::string path;
  std::string interface;
};

struct MethodCall {
  std::string destination;
  std::string path;
  std::string interface;
  std::string member;
};

struct SignalMatch {
  std::string sender;  // empty: any
  std::string path;    // empty: any
  std::string interface;
  std::string member;
};

struct Signal {
  std::string sender;
  std::string path;
  std::string interface;
  std::string member;
  Value arguments = Value::array();
};

// While it exists (and until cancel()), signals reach the callback. Safe to drop from inside it.
class SignalSubscription {
 public:
  SignalSubscription() = default;
  SignalSubscription(SignalSubscription&&) noexcept = default;
  SignalSubscription& operator=(SignalSubscription&&) noexcept;
  ~SignalSubscription();
  void cancel();

 private:
  struct State;
  explicit SignalSubscription(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
  friend class Connection;
};

using Duration = std::chrono::steady_clock::duration;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // The process's connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard
  // socket), opened on first use and again after it was lost or the address changed.
  static std::shared_ptr<Connection> systemBus();
  // A connection of its own to the bus at `address` ("unix:path=...").
  static std::shared_ptr<Connection> open(const std::string& address);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool isOpen() const;
  const std::string& address() const { return address_; }

  // The call's out arguments as an array.
  asio::awaitable<Value> call(MethodCall method, std::vector<Arg> arguments, Duration limit);
  asio::awaitable<Value> call(MethodCall method, Duration limit) {
    return call(std::move(method), std::vector<Arg>{}, limit);
  }
  asio::awaitable<Value> getProperty(Target target, std::string name, Duration limit);
  // Every property of the interface as an object.
  asio::awaitable<Value> getAllProperties(Target target, Duration limit);
  asio::awaitable<void> setProperty(Target target, std::string name, Arg value, Duration limit);

  SignalSubscription subscribe(SignalMatch match, std::function<void(const Signal&)> onSignal);

 private:
  struct Bus;
  struct PendingCall;
  explicit Connection(std::string address);
  void process();
  void watch();
  void closeAfterLoss();

  std::string address_;
  std::unique_ptr<Bus> bus_;
};

}  // namespace vz::dbus
