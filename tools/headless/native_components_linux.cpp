#include "tools/headless/native_components.hpp"

#include "components/location/linux/geoclue_location.hpp"
#include "components/pos_connector/pos_connector_component.hpp"
#include "components/spooler/linux/cups_spooler.hpp"

namespace vz::headless {

void registerNativeComponents() {
  vz::components::GeoClueLocation::registerComponent();
  // Printing: the real spooler (CUPS) and the connector (TCP 9100, Bluetooth over BlueZ).
  vz::components::PosConnectorComponent::registerComponent(vz::components::platformBluetoothLink());
  vz::components::CupsSpooler::registerComponent();
}

}  // namespace vz::headless
