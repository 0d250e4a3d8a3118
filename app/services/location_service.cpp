/*
 * Reads one position over the location channel after two gates: the service must be switched on,
 * and the permission state must not be one of the two denials. Answers from the channel are
 * checked before use, and an unusable one becomes a PlatformException, apart from the service
 * check, where it counts as switched off.
 */
#include "app/services/location_service.hpp"

#include "channels/channel_names.hpp"
#include "engine/channels.hpp"

namespace vz::app {
namespace {

// The component's permission states.
constexpr int kDenied = 0;
constexpr int kDeniedForever = 1;

int permissionOf(const Value& answer) {
  if (answer.is_number_integer()) {
    auto state = answer.get<std::int64_t>();
    // The range is tested on the 64-bit value, before narrowing could turn a large number into a
    // valid state.
    if (state >= 0 && state <= 3) return static_cast<int>(state);
  }
  throw PlatformException("PERMISSION_DEFINITIONS_NOT_FOUND",
                          "The location component reported an unknown permission state: " + answer.dump());
}

// An answer that is not an object is treated like a missing key. Whole numbers are accepted too:
// 52 is read as 52.0.
double coordinate(const Value& position, const char* key) {
  auto it = position.is_object() ? position.find(key) : position.end();
  if (it == position.end() || !it->is_number()) {
    throw PlatformException("INVALID_POSITION", std::string("The location component's position has no ") + key);
  }
  return it->get<double>();
}

}  // namespace

LocationService& LocationService::instance() {
  static LocationService service;
  return service;
}

asio::awaitable<Position> LocationService::determinePosition() {
  MethodChannel location(channel_names::kLocation);
  Value enabled = co_await location.invoke("isLocationServiceEnabled");
  if (!enabled.is_boolean() || !enabled.get<bool>()) {
    throw LocationServiceException("Location services are disabled. Please enable them in settings.");
  }
  int permission = permissionOf(co_await location.invoke("checkPermission"));
  if (permission == kDenied) {
    permission = permissionOf(co_await location.invoke("requestPermission"));
    if (permission == kDenied) throw LocationServiceException("Location permissions are denied. Cannot continue.");
  }
  // Tested after the request as well as after the first check, because the request itself can end
  // in this state.
  if (permission == kDeniedForever) {
    throw LocationServiceException("Location permissions are permanently denied. Please enable them in app settings.");
  }
  Value request = {{"accuracy", "best"}, {"distanceFilter", 0}};
  Value answer = co_await location.invoke("getCurrentPosition", std::move(request));
  Position position;
  position.latitude = coordinate(answer, "latitude");
  position.longitude = coordinate(answer, "longitude");
  // The two coordinate calls have already thrown for anything but an object, so find can be used
  // directly.
  auto altitude = answer.find("altitude");
  position.altitude = altitude != answer.end() && altitude->is_number() ? altitude->get<double>() : 0.0;
  co_return position;
}

}  // namespace vz::app
