#include "tools/headless/native_components.hpp"

#include "components/pos_connector/pos_connector_component.hpp"
#include "components/spooler/win32/windows_spooler.hpp"

namespace vz::headless {

// Location has no Windows component yet: its channel stays unregistered, as in the host.
void registerNativeComponents() {
  // Printing: the Windows print spooler and the connector (TCP 9100; no Bluetooth on Windows).
  vz::components::PosConnectorComponent::registerComponent(vz::components::platformBluetoothLink());
  vz::components::WindowsSpooler::registerComponent();
}

}  // namespace vz::headless
