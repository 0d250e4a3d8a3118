// The connector's Bluetooth side, one implementation per platform: discovery, one serial link to a
// printer, and sending over it.
#pragma once

#include "channels/pos_connector.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vz::components {

class BluetoothLink {
 public:
  virtual ~BluetoothLink() = default;
  // The devices seen during one scan, in the order they were seen. Fails with PlatformException
  // "BluetoothUnavailable" when there is no adapter or no way to reach one.
  virtual asio::awaitable<std::vector<BluetoothDevice>> discover(bool ble) = 0;
  // Opens the serial link to the device, replacing an earlier one; true when it is open.
  virtual asio::awaitable<bool> connect(BluetoothDevice device) = 0;
  virtual bool isConnected() const = 0;
  // True when every byte went out over the open link.
  virtual asio::awaitable<bool> send(std::vector<std::uint8_t> data) = 0;
  // Writes a real-time request over the open link and collects at most `replyBytes` of the reply
  // within `limit`; none when the link is not open or the request could not be written.
  virtual asio::awaitable<std::optional<std::vector<std::uint8_t>>> query(std::vector<std::uint8_t> request,
                                                                        std::size_t replyBytes,
                                                                        std::chrono::milliseconds limit) = 0;
};

// The platform's link: BlueZ on the system bus on Linux.
std::shared_ptr<BluetoothLink> platformBluetoothLink();

// For a platform without Bluetooth support: discovery fails with `reason`, nothing connects.
std::shared_ptr<BluetoothLink> unavailableBluetoothLink(std::string reason);

}  // namespace vz::components
