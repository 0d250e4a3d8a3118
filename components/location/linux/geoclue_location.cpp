/*
 * Serves location calls by driving a GeoClue client over the system bus. A fix follows a fixed
 * order: prepare the client, learn GeoClue's unique bus name, subscribe, start, wait for the first
 * announced location, then read its properties into a position. A permission request only starts
 * and stops the client, because the answer to Start is the decision. The handler and its
 * coroutines share one State with the options, the last permission and the fix in flight.
 */
#include "components/location/linux/geoclue_location.hpp"

#include "channels/channel_names.hpp"
#include "components/dbus/linux/dbus_connection.hpp"
#include "engine/async/completion.hpp"
#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
#include "engine/channels.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace vz::components {
namespace {

using dbus::Arg;
using dbus::BusError;
using dbus::Connection;

constexpr const char* kGeoClue = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManager = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClient = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocation = "org.freedesktop.GeoClue2.Location";
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
constexpr std::uint32_t kExactAccuracy = 8;  // GeoClue's best level

// The permission states as the module reads them.
constexpr int kDenied = 0;
constexpr int kDeniedForever = 1;
constexpr int kAlways = 3;

struct State {
  GeoClueOptions options;
  // checkPermission reports this value without asking GeoClue.
  int permission = kDenied;  // "always" once GeoClue let us start in this process
  // Set only while a fix is being read; calls that come meanwhile wait on a copy of it.
  std::optional<Completion<Value>> fixInFlight;
};

PlatformException unreachable(const BusError& e) {
  return PlatformException("LOCATION_UNAVAILABLE", std::string("GeoClue cannot be reached: ") + e.what());
}

PlatformException switchedOff() {
  return PlatformException("LOCATION_SERVICES_DISABLED",
                           "Location services are switched off in the desktop's privacy settings");
}

// These refusals share the error name AccessDenied, so only the message text tells them apart. A
// text that matches neither counts as a plain denial.
bool isSwitchedOff(const BusError& e) { return e.message().find("Geolocation disabled") != std::string::npos; }
bool isForbiddenByConfiguration(const BusError& e) {
  return e.message().find("disallowed by configuration") != std::string::npos;
}

std::shared_ptr<Connection> bus() {
  try {
    return Connection::systemBus();
  } catch (const BusError& e) {
    throw unreachable(e);
  }
}

// Our client at GeoClue, asked for the best accuracy and every change (no distance filter).
asio::awaitable<std::string> prepareClient(std::shared_ptr<Connection> connection, std::shared_ptr<State> state) {
  auto limit = state->options.callLimit;
  // Calls and values are named before each wait: GCC 12 does not keep braced temporaries alive
  // across co_await.
  dbus::MethodCall getClient{kGeoClue, kManagerPath, kManager, "GetClient"};
  Value reply = co_await connection->call(getClient, limit);
  // The reply is the array of out arguments, and the client's object path is the first of them.
  if (reply.empty() || !reply[0].is_string()) {
    throw PlatformException("LOCATION_UNAVAILABLE", "GeoClue gave no client");
  }
  std::string path = reply[0];
  dbus::Target client{kGeoClue, path, kClient};
  const std::vector<std::pair<std::string, Arg>> settings{
      {"DesktopId", Arg(state->options.desktopId)},
      {"RequestedAccuracyLevel", Arg(kExactAccuracy)},
      {"DistanceThreshold", Arg(std::uint32_t{0})}};
  // The settings go out one at a time, each answered before the next, and the callers send Start
  // only after the last. A failing one ends the preparation with its BusError.
  for (const auto& [name, value] : settings) co_await connection->setProperty(client, name, value, limit);
  co_return path;
}

// Stopping is tidying up: GeoClue also stops a client whose connection goes away.
asio::awaitable<void> stopClient(std::shared_ptr<Connection> connection, std::string path, Duration limit) {
  // Nothing may escape from here: a finished fix spawns this with nobody waiting for the result.
  // The parameters are copies for the same reason, since the caller may be gone by then.
  try {
    dbus::MethodCall stop{kGeoClue, path, kClient, "Stop"};
    co_await connection->call(stop, limit);
  } catch (...) {
  }
}

asio::awaitable<Value> isLocationServiceEnabled(std::shared_ptr<State> state) {
  try {
    // Not bus(), which would turn a missing bus into a PlatformException that the catch below does
    // not take.
    auto connection = Connection::systemBus();
    dbus::Target manager{kGeoClue, kManagerPath, kManager};
    std::string name = "AvailableAccuracyLevel";
    Value level = co_await connection->getProperty(manager, name, state->options.callLimit);
    // Level 0 means that no accuracy is available, so it reads as disabled, and so does a reply
    // that is not an integer.
    co_return level.is_number_integer() && level.get<std::int64_t>() > 0;
  } catch (const BusError&) {
    co_return false;  // no bus, no GeoClue, or no answer
  }
}

asio::awaitable<Value> requestPermission(std::shared_ptr<State> state) {
  auto connection = bus();
  std::string path;
  try {
    path = co_await prepareClient(connection, state);
    // Starting is where GeoClue (and the desktop's agent, which may ask the user) decides.
    dbus::MethodCall start{kGeoClue, path, kClient, "Start"};
    co_await connection->call(start, state->options.callLimit);
  } catch (const BusError& e) {
    // Only AccessDenied is a decision about permission. Other errors, and location being switched
    // off, are thrown and leave the remembered permission as it was.
    if (e.name() != kAccessDenied) throw unreachable(e);
    if (isSwitchedOff(e)) throw switchedOff();
    state->permission = kDenied;
    co_return isForbiddenByConfiguration(e) ? kDeniedForever : kDenied;
  }
  state->permission = kAlways;
  // The start only served to get the decision, so the client is stopped again before the answer
  // goes out.
  co_await stopClient(connection, path, state->options.callLimit);
  co_return kAlways;
}

// A missing key and a value that is not a number both give the fallback. For altitude, speed and
// heading the fallback is one that the caller's range check rejects, so the field is left out.
double numberOr(const Value& properties, const char* key, double fallback) {
  auto it = properties.find(key);
  return it != properties.end() && it->is_number() ? it->get<double>() : fallback;
}

// GeoClue's Timestamp is (seconds, microseconds) since 1970, both unsigned 64-bit: milliseconds
// only when they fit in what the page gets, so a broken value cannot overflow into a wrong time.
std::optional<std::int64_t> geoClueTimestampMilliseconds(const Value& stamp) {
  if (!stamp.is_array() || stamp.size() != 2) return std::nullopt;
  std::uint64_t parts[2] = {};
  for (std::size_t i = 0; i < 2; ++i) {
    // A non-negative integer may be held as signed or unsigned, so both forms are accepted; a
    // negative one makes the whole stamp invalid.
    if (stamp[i].is_number_unsigned()) {
      parts[i] = stamp[i].get<std::uint64_t>();
    } else if (stamp[i].is_number_integer() && stamp[i].get<std::int64_t>() >= 0) {
      parts[i] = static_cast<std::uint64_t>(stamp[i].get<std::int64_t>());
    } else {
      return std::nullopt;
    }
  }
  constexpr std::uint64_t kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t fromMicroseconds = parts[1] / 1000;
  // The bound is tested by division, because parts[0] * 1000 could itself wrap. With 0
  // microseconds, 9223372036854775 seconds still pass and one more gives nullopt. The subtraction
  // cannot wrap, since any 64-bit value divided by 1000 is far below kLargest.
  if (parts[0] > (kLargest - fromMicroseconds) / 1000) return std::nullopt;
  // For example, (1700000000, 250999) becomes 1700000000250: the microseconds are cut to 250 ms,
  // not rounded.
  return static_cast<std::int64_t>(parts[0] * 1000 + fromMicroseconds);
}

// GeoClue marks what it does not know: altitude -DBL_MAX, speed and heading -1.
Value positionOf(const Value& properties) {
  // A position without both coordinates is useless, so a missing, non-numeric, NaN or infinite one
  // fails the call. After this loop both keys are known to exist for the lookups below.
  for (const char* key : {"Latitude", "Longitude"}) {
    auto it = properties.find(key);
    if (it == properties.end() || !it->is_number() || !std::isfinite(it->get<double>())) {
      throw PlatformException("LOCATION_UNAVAILABLE", std::string("GeoClue's location has no ") + key);
    }
  }
  Value position = {{"latitude", properties["Latitude"].get<double>()},
                    {"longitude", properties["Longitude"].get<double>()},
                    {"accuracy", numberOr(properties, "Accuracy", 0.0)}};
  double altitude = numberOr(properties, "Altitude", -HUGE_VAL);
  // Two tests are needed: the fallback is infinite, but -DBL_MAX, about -1.8e308, is finite and
  // only the bound drops it.
  if (std::isfinite(altitude) && altitude > -1e300) position["altitude"] = altitude;
  double speed = numberOr(properties, "Speed", -1);
  // 0 is a real speed and stays. NaN fails the comparison and is left out like -1; the heading
  // works the same way.
  if (speed >= 0) position["speed"] = speed;
  double heading = numberOr(properties, "Heading", -1);
  if (heading >= 0) position["heading"] = heading;
  if (auto stamp = properties.find("Timestamp"); stamp != properties.end()) {
    if (auto milliseconds = geoClueTimestampMilliseconds(*stamp)) position["timestamp"] = *milliseconds;
  }
  return position;
}

asio::awaitable<Value> readFix(std::shared_ptr<State> state) {
  auto connection = bus();
  auto limit = state->options.callLimit;
  std::string path;
  try {
    path = co_await prepareClient(connection, state);
  } catch (const BusError& e) {
    throw unreachable(e);
  }

  // Only GeoClue's own signals count: any peer on the bus may emit a LocationUpdated with our
  // client's path. Signals carry the sender's unique name, so that is what is matched.
  std::string geoClueName;
  // This comes after prepareClient, whose call lets the bus start GeoClue if it is not running.
  // GetNameOwner starts nothing itself and fails for a name that has no owner.
  try {
    dbus::MethodCall getNameOwner{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetNameOwner"};
    std::vector<Arg> name{Arg(std::string(kGeoClue))};
    Value owner = co_await connection->call(getNameOwner, name, limit);
    if (owner.empty() || !owner[0].is_string()) throw PlatformException("LOCATION_UNAVAILABLE", "GeoClue has no owner");
    geoClueName = owner[0].get<std::string>();
  } catch (const BusError& e) {
    throw unreachable(e);
  }
  // Subscribed before starting: GeoClue may announce the first fix before Start answers.
  Completion<std::string> updated;
  // The callback's copy of the completion shares its result with the one awaited below. The
  // subscription is a local, so it ends however this function is left.
  auto subscription = connection->subscribe({geoClueName, path, kClient, "LocationUpdated"},
                                            [updated, geoClueName](const dbus::Signal& signal) mutable {
                                              if (signal.sender != geoClueName) return;
                                              const Value& args = signal.arguments;
                                              // The arguments are the old and the new location's
                                              // paths. A new path of "/" stands for no location,
                                              // so the wait goes on.
                                              if (args.size() == 2 && args[1].is_string() && args[1] != "/") {
                                                updated.complete(args[1].get<std::string>());
                                              }
                                            });
  try {
    dbus::MethodCall start{kGeoClue, path, kClient, "Start"};
    co_await connection->call(start, limit);
  } catch (const BusError& e) {
    if (e.name() != kAccessDenied) throw unreachable(e);
    if (isSwitchedOff(e)) throw switchedOff();
    state->permission = kDenied;
    throw PlatformException("PERMISSION_DENIED", "GeoClue refused the position: " + e.message());
  }
  // However the wait ends, the client does not keep the receivers running.
  struct Stop {
    std::shared_ptr<Connection> connection;
    std::string path;
    Duration limit;
    // A destructor cannot await, so the stop is spawned with its own copies. The guard is created
    // only after Start succeeded, so a refused start sends no Stop.
    ~Stop() { spawn(stopClient(connection, path, limit)); }
  } stop{connection, path, limit};

  std::string locationPath;
  try {
    std::string what = "no fix";
    locationPath = co_await withTimeout(updated.wait(), state->options.fixLimit, what);
  } catch (const TimeoutError&) {
    // Whole seconds are shown as such: 15000 gives "15 seconds", 1500 gives "1500 ms".
    auto ms = state->options.fixLimit.count();
    throw PlatformException("TIMEOUT", "No position from GeoClue within " +
                                           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds"
                                                           : std::to_string(ms) + " ms"));
  }
  try {
    dbus::Target location{kGeoClue, locationPath, kLocation};
    // The guard is still in scope, so Stop is sent only after the location has been read.
    Value properties = co_await connection->getAllProperties(location, limit);
    co_return positionOf(properties);
  } catch (const BusError& e) {
    throw unreachable(e);
  }
}

// Calls that overlap share one fix: GeoClue has one client per connection.
asio::awaitable<Value> getCurrentPosition(std::shared_ptr<State> state) {
  if (state->fixInFlight) {
    // A copy is awaited because the call that reads the fix empties the optional before it wakes
    // the waiters.
    auto shared = *state->fixInFlight;
    co_return co_await shared.wait();
  }
  Completion<Value> fix;
  // No wait lies between the check above and this line, so two calls on the loop cannot both start
  // a fix.
  state->fixInFlight = fix;
  try {
    Value position = co_await readFix(state);
    // Cleared before completing, so a caller that asks again on waking starts a new fix instead of
    // getting this finished one.
    state->fixInFlight.reset();
    fix.complete(position);
    co_return position;
  } catch (...) {
    state->fixInFlight.reset();
    // The waiters get the same exception as the call that read the fix, and the next call tries
    // afresh.
    fix.fail(std::current_exception());
    throw;
  }
}

}  // namespace

void GeoClueLocation::registerComponent(GeoClueOptions options) {
  auto state = std::make_shared<State>();
  state->options = std::move(options);
  channels().setMethodHandler(channel_names::kLocation,
                              [state](const std::string& method, const Value&) -> asio::awaitable<Value> {
                                if (method == "isLocationServiceEnabled") co_return co_await isLocationServiceEnabled(state);
                                if (method == "checkPermission") co_return state->permission;
                                if (method == "requestPermission") co_return co_await requestPermission(state);
                                if (method == "getCurrentPosition") co_return co_await getCurrentPosition(state);
                                throw MissingImplementation(method, channel_names::kLocation);
                              });
}

}  // namespace vz::components
