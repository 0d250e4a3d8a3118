// The device's position from the location component: checks that location services are on and
// that the component may be used (asking once when it may not), then reads one fix.
#pragma once

#include <asio/awaitable.hpp>

#include <stdexcept>
#include <string>

namespace vz::app {

// Text form: "LocationServiceException: " and the message.
class LocationServiceException : public std::runtime_error {
 public:
  explicit LocationServiceException(const std::string& message)
      : std::runtime_error("LocationServiceException: " + message), message_(message) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

struct Position {
  double latitude = 0;
  double longitude = 0;
  double altitude = 0;  // 0 when the component gives none
};

class LocationService {
 public:
  static LocationService& instance();

  // Fails with LocationServiceException, or with the component's own failure.
  asio::awaitable<Position> determinePosition();
};

}  // namespace vz::app
