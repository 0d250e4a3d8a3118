// Connections of the POS printer connector for Bluetooth printers: the link to paired serial
// printers, and Bluetooth discovery with a short-lived cache (the cache belongs to the object; the
// printer service keeps one for the life of the process). Network printers connect on their own.
#pragma once

#include "app/services/printer_service/printer_entry.hpp"
#include "channels/pos_connector.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz::app {

class PosConnectorService {
 public:
  static constexpr auto kDiscoveryCacheAge = std::chrono::seconds(20);

  // The Bluetooth link to the device; true when the connector reports it open.
  static asio::awaitable<bool> connectBluetooth(BluetoothDevice device);
  // The devices Bluetooth discovery finds (with BLE scanning), the first of each name only. A result
  // younger than 20 seconds is answered again unless `forceRefresh`.
  asio::awaitable<std::vector<BluetoothDevice>> getPrintersHardware(bool forceRefresh = false);

 private:
  struct Discovery {
    std::vector<BluetoothDevice> devices;
    std::chrono::steady_clock::time_point takenAt;
  };
  std::optional<Discovery> lastDiscovery_;
};

}  // namespace vz::app
