// The POS printer connector: answers the channel "vavederezo/pos_connector" (contract in
// channels/pos_connector.hpp) with a TCP connection of its own for each network printer job and the platform's
// Bluetooth link.
#pragma once

#include "components/pos_connector/bluetooth_link.hpp"

#include <memory>

namespace vz::components {

class PosConnectorComponent {
 public:
  static void registerComponent(std::shared_ptr<BluetoothLink> bluetooth);
};

}  // namespace vz::components
