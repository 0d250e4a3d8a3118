#include "components/pos_connector/bluetooth_link.hpp"

namespace vz::components {

std::shared_ptr<BluetoothLink> platformBluetoothLink() {
  return unavailableBluetoothLink("Bluetooth printers are not supported by this build");
}

}  // namespace vz::components
