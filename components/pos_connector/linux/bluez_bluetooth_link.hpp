// Bluetooth printers on Linux: discovery through BlueZ on the system bus, and a serial (RFCOMM)
// link to the printer's serial-port channel for the job. The printer must be paired with the
// computer beforehand (desktop Bluetooth settings or bluetoothctl); BlueZ then lets the link open
// without asking.
#pragma once

#include "components/pos_connector/bluetooth_link.hpp"

#include <chrono>
#include <memory>

namespace vz::components {

class BluezBluetoothLink : public BluetoothLink, public std::enable_shared_from_this<BluezBluetoothLink> {
 public:
  static constexpr auto kScanTime = std::chrono::seconds(5);
  static constexpr auto kBusCallLimit = std::chrono::seconds(5);
  static constexpr auto kConnectLimit = std::chrono::seconds(10);
  static constexpr auto kWriteLimit = std::chrono::seconds(60);
  // Thermal printers offer their serial port on RFCOMM channel 1.
  static constexpr int kSerialPortChannel = 1;

  explicit BluezBluetoothLink(std::chrono::steady_clock::duration scanTime = kScanTime);
  ~BluezBluetoothLink() override;

  asio::awaitable<std::vector<BluetoothDevice>> discover(bool ble) override;
  asio::awaitable<bool> connect(BluetoothDevice device) override;
  bool isConnected() const override;
  asio::awaitable<bool> send(std::vector<std::uint8_t> data) override;
  asio::awaitable<std::optional<std::vector<std::uint8_t>>> query(std::vector<std::uint8_t> request,
                                                                std::size_t replyBytes,
                                                                std::chrono::milliseconds limit) override;

 private:
  struct Link;
  std::chrono::steady_clock::duration scanTime_;
  std::shared_ptr<Link> link_;
};

}  // namespace vz::components
