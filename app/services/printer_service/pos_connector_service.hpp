// Connections of the POS printer connector: TCP to network printers, Bluetooth to paired serial
// printers, and Bluetooth discovery with a short-lived cache.
#pragma once

#include "app/services/printer_service.hpp"
#include "channels/pos_connector.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vz::app {

class PosConnectorService {
 public:
  static constexpr int kNetworkPort = 9100;
  static constexpr auto kConnectTimeout = std::chrono::seconds(5);
  static constexpr auto kDiscoveryCacheAge = std::chrono::seconds(20);

  // Network kind with an address: TCP to address:9100 (5 s to connect). Bluetooth kind with a
  // device: a link to it. Anything else answers false. True when the connector reports it open.
  static asio::awaitable<bool> connectDevice(PrinterKind kind, std::optional<std::string> ipAddress = std::nullopt,
                                             std::optional<BluetoothDevice> selectedPrinter = std::nullopt);
  // The devices Bluetooth discovery finds (with BLE scanning), the first of each name only. A result
  // younger than 20 seconds is answered again unless `forceRefresh`.
  static asio::awaitable<std::vector<BluetoothDevice>> getPrintersHardware(bool forceRefresh = false);

  static void resetForTests();
};

}  // namespace vz::app
