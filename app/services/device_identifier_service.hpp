// The device identifier: a random version-4 UUID made once per installation and kept in the
// preferences under "device_uuid"; never made anew while one is stored.
#pragma once

#include <asio/awaitable.hpp>

#include <string>

namespace vz::app {

class DeviceIdentifierService {
 public:
  // The stored identifier; on first use a new one, stored before it is returned. Calls that
  // overlap with that first one get the same identifier.
  static asio::awaitable<std::string> getDeviceIdentifier();
};

}  // namespace vz::app
