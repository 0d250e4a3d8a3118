/*
 * Builds printer records from two list settings, one for network and one for Bluetooth printers.
 * Both functions take the same path: the list is reduced to its objects, the one text that kind
 * cannot do without is read, and a record is filled in. An unusable entry costs only itself, and
 * the others keep their order.
 */
#include "app/services/printer_service/configured_printers.hpp"

#include "engine/debug_log.hpp"

#include <optional>

namespace vz::app {
namespace {

// The entries of a list setting that are objects; complains about everything else.
std::vector<const Value*> entries(const InstallationSettings& settings, const char* key) {
  // These point into the settings value and are not copies, so they hold only while the settings
  // live unchanged.
  std::vector<const Value*> out;
  const Value& list = settings.value(key);
  // Null means no printers and gives no message, unlike a value of some other type.
  if (list.is_null()) return out;
  if (!list.is_array()) {
    debugLog(std::string("Settings: \"") + key + "\" must be a list; ignored");
    return out;
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].is_object()) {
      out.push_back(&list[i]);
    } else {
      debugLog(std::string("Settings: entry ") + std::to_string(i + 1) + " of \"" + key + "\" is not an object; ignored");
    }
  }
  return out;
}

std::optional<std::string> nonEmptyText(const Value& entry, const char* key) {
  auto it = entry.find(key);
  // A missing key, another type and an empty text all give the same answer, so callers need just
  // one test.
  if (it == entry.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::vector<PrinterEntry> configuredNetworkPrinters(const InstallationSettings& settings) {
  std::vector<PrinterEntry> printers;
  for (const Value* entry : entries(settings, "networkPrinters")) {
    auto address = nonEmptyText(*entry, "address");
    if (!address) {
      debugLog("Settings: a network printer needs \"address\" (its IP address); ignored: " + encodeJson(*entry));
      continue;
    }
    // Without a name the address doubles as the label, so for such an entry a new address also
    // means a new id.
    auto label = nonEmptyText(*entry, "name").value_or(*address);
    PrinterEntry printer;
    printer.id = "network/" + label;
    printer.name = *address;
    printer.type = PrinterKind::network;
    printers.push_back(std::move(printer));
  }
  return printers;
}

std::vector<PrinterEntry> configuredBluetoothPrinters(const InstallationSettings& settings) {
  std::vector<PrinterEntry> printers;
  for (const Value* entry : entries(settings, "bluetoothPrinters")) {
    auto name = nonEmptyText(*entry, "name");
    if (!name) {
      debugLog("Settings: a Bluetooth printer needs \"name\" (the name it announces); ignored: " + encodeJson(*entry));
      continue;
    }
    PrinterEntry printer;
    printer.id = "bluetooth/" + *name;
    // The Bluetooth handler looks for a discovered device with exactly this name, so a difference
    // in case or spacing means no match.
    printer.name = *name;
    printer.type = PrinterKind::bluetooth;
    printers.push_back(std::move(printer));
  }
  return printers;
}

}  // namespace vz::app
