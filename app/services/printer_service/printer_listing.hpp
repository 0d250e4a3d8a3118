// Where the printers come from, in the order the page sees them: the device's built-in printers,
// the spooler's (in its order), then the network and Bluetooth printers configured in
// data/settings.json. Listed afresh on every call, without uuids.
#pragma once

#include "app/services/printer_service/printer_entry.hpp"
#include "engine/settings.hpp"

#include <asio/awaitable.hpp>

#include <vector>

namespace vz::app {

asio::awaitable<std::vector<PrinterEntry>> listPrinters(const InstallationSettings& settings);

}  // namespace vz::app
