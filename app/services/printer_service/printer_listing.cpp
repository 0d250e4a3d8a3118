/*
 * Builds the printer list by joining built-in devices, spooler queues, and configured network and
 * Bluetooth printers. The accepted built-in devices come first, so their position in the whole
 * list is also their position among themselves; findAndBindPrinterByUuid hands that number to
 * SunmiPrinter::bindPrinter. Whether a spooler failure is fatal depends on the configured
 * printers, so those are read before the spooler is asked.
 */
#include "app/services/printer_service/printer_listing.hpp"

#include "app/services/printer_service/configured_printers.hpp"
#include "channels/built_in_printers.hpp"
#include "channels/spooler.hpp"
#include "engine/channels.hpp"
#include "engine/debug_log.hpp"

namespace vz::app {
namespace {

asio::awaitable<std::vector<PrinterEntry>> builtInPrinters() {
  std::vector<PrinterEntry> printers;
  for (auto& device : co_await BuiltInPrinters::list()) {
    auto kind = parsePrinterKind(device.type);
    // Being a known kind is not enough: a device typed as usb, network or bluetooth would later
    // take the wrong branch in findAndBindPrinterByUuid.
    if (!kind || (*kind != PrinterKind::sunmi && *kind != PrinterKind::imin && *kind != PrinterKind::ciontek)) {
      debugLog("Built-in printer \"" + device.name + "\" has an unknown type \"" + device.type + "\"; ignored");
      continue;
    }
    PrinterEntry printer;
    printer.id = "builtin/" + device.id;
    printer.name = device.name;
    printer.type = *kind;
    printers.push_back(std::move(printer));
  }
  co_return printers;
}

asio::awaitable<std::vector<std::string>> spoolerPrinterNames(bool othersConfigured) {
  try {
    co_return co_await Spooler().listPrinters();
  } catch (const PlatformException& e) {
    // A till that prints only to configured network or Bluetooth printers needs no spooler; without
    // other printers the failure is the answer.
    if (!othersConfigured || e.code() != spooler_channel::kSpoolerUnavailable) throw;
    debugLog(std::string("The spooler is unavailable; listing the configured printers only: ") + e.what());
    co_return std::vector<std::string>{};
  }
}

}  // namespace

asio::awaitable<std::vector<PrinterEntry>> listPrinters(const InstallationSettings& settings) {
  auto network = configuredNetworkPrinters(settings);
  auto bluetooth = configuredBluetoothPrinters(settings);

  std::vector<PrinterEntry> printers = co_await builtInPrinters();
  for (auto& name : co_await spoolerPrinterNames(!network.empty() || !bluetooth.empty())) {
    PrinterEntry printer;
    // The id copies the name before the next line moves it away; swapped, the id would come from a
    // moved-from string.
    printer.id = name;
    printer.name = std::move(name);
    printer.type = PrinterKind::usb;
    printers.push_back(std::move(printer));
  }
  printers.insert(printers.end(), network.begin(), network.end());
  printers.insert(printers.end(), bluetooth.begin(), bluetooth.end());
  co_return printers;
}

}  // namespace vz::app
