// Printers an installer lists in data/settings.json, for printers no spooler knows:
//   "networkPrinters":   [{"name": "Kitchen", "address": "192.168.1.50"}, ...]
//   "bluetoothPrinters": [{"name": "MTP-II"}, ...]      (the name the printer announces)
// A network printer's record carries its address as its name (that is what the transport
// connects to); its identity, and so its uuid, follows the configured name ("network/Kitchen"),
// so changing the address keeps the uuid the page stored. Entries that cannot be read are left
// out with a line on the debug console.
#pragma once

#include "app/services/printer_service/printer_entry.hpp"
#include "engine/settings.hpp"

#include <vector>

namespace vz::app {

std::vector<PrinterEntry> configuredNetworkPrinters(const InstallationSettings& settings);
std::vector<PrinterEntry> configuredBluetoothPrinters(const InstallationSettings& settings);

}  // namespace vz::app
