#include "app/services/printer_service/pos_connector_service.hpp"

#include <set>

namespace vz::app {

asio::awaitable<bool> PosConnectorService::connectBluetooth(BluetoothDevice device) {
  co_return co_await PosConnector().connectBluetooth(std::move(device));
}

asio::awaitable<std::vector<BluetoothDevice>> PosConnectorService::getPrintersHardware(bool forceRefresh) {
  // A result 19 seconds old is answered again; at exactly 20 seconds a new discovery runs.
  if (!forceRefresh && lastDiscovery_ && std::chrono::steady_clock::now() - lastDiscovery_->takenAt < kDiscoveryCacheAge) {
    co_return lastDiscovery_->devices;
  }
  auto found = co_await PosConnector().discoverBluetooth(true);
  std::vector<BluetoothDevice> devices;
  std::set<std::string> seen;
  for (auto& device : found) {
    // The first device of a name wins; printers are matched by name.
    if (seen.insert("name_" + device.name).second) devices.push_back(std::move(device));
  }
  // Stored only once discovery has succeeded, so an exception leaves the earlier result in place.
  // The age counts from the end of the scan, and an empty result is kept too.
  lastDiscovery_ = Discovery{devices, std::chrono::steady_clock::now()};
  co_return devices;
}

}  // namespace vz::app
