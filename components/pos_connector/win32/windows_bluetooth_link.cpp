// Bluetooth printers on Windows: this build has no Bluetooth link yet. Discovery fails with a
// message the page shows, so a shop that lists a Bluetooth printer learns why it does not print.
#include "components/pos_connector/bluetooth_link.hpp"

namespace vz::components {

std::shared_ptr<BluetoothLink> platformBluetoothLink() {
  return unavailableBluetoothLink("Bluetooth printers are not available on this build of vavederezo for Windows");
}

}  // namespace vz::components
