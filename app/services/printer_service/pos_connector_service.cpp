#include "app/services/printer_service/pos_connector_service.hpp"

#include <set>

namespace vz::app {
namespace {

struct Discovery {
  std::vector<BluetoothDevice> devices;
  std::chrono::steady_clock::time_point takenAt;
};

std::optional<Discovery>& lastDiscovery() {
  static std::optional<Discovery> discovery;
  return discovery;
}

}  // namespace

asio::awaitable<bool> PosConnectorService::connectDevice(PrinterKind kind, std::optional<std::string> ipAddress,
                                                         std::optional<BluetoothDevice> selectedPrinter) {
  if (kind == PrinterKind::network && ipAddress) {
    co_return co_await PosConnector().connectTcp(*ipAddress, kNetworkPort,
                                                 std::chrono::duration_cast<std::chrono::milliseconds>(kConnectTimeout));
  }
  if (kind == PrinterKind::bluetooth && selectedPrinter) {
    co_return co_await PosConnector().connectBluetooth(*selectedPrinter);
  }
  co_return false;
}

asio::awaitable<std::vector<BluetoothDevice>> PosConnectorService::getPrintersHardware(bool forceRefresh) {
  auto& last = lastDiscovery();
  if (!forceRefresh && last && std::chrono::steady_clock::now() - last->takenAt < kDiscoveryCacheAge) {
    co_return last->devices;
  }
  auto found = co_await PosConnector().discoverBluetooth(true);
  std::vector<BluetoothDevice> devices;
  std::set<std::string> seen;
  for (auto& device : found) {
    // The first device of a name wins; printers are matched by name.
    if (seen.insert("name_" + device.name).second) devices.push_back(std::move(device));
  }
  lastDiscovery() = Discovery{devices, std::chrono::steady_clock::now()};
  co_return devices;
}

void PosConnectorService::resetForTests() { lastDiscovery().reset(); }

}  // namespace vz::app
