#include "app/services/printer_service.hpp"

#include "app/services/printer_service/bluetooth_printer_handler.hpp"
#include "app/services/printer_service/ciontek_printer_handler.hpp"
#include "app/services/printer_service/configured_printers.hpp"
#include "app/services/printer_service/imin_printer_handler.hpp"
#include "app/services/printer_service/network_printer_handler.hpp"
#include "app/services/printer_service/windows_printer_handler.hpp"
#include "app/services/uuid_v4.hpp"
#include "channels/built_in_printers.hpp"
#include "channels/spooler.hpp"
#include "channels/sunmi_printer.hpp"
#include "engine/async/completion.hpp"
#include "engine/channels.hpp"
#include "engine/debug_log.hpp"
#include "engine/preferences.hpp"
#include "engine/settings.hpp"

#include <array>
#include <map>
#include <utility>

namespace vz::app {
namespace {

constexpr std::array<std::pair<PrinterKind, const char*>, 6> kKindNames{{
    {PrinterKind::sunmi, "sunmi"},
    {PrinterKind::usb, "usb"},
    {PrinterKind::bluetooth, "bluetooth"},
    {PrinterKind::network, "network"},
    {PrinterKind::imin, "imin"},
    {PrinterKind::ciontek, "ciontek"},
}};

const std::string kUuidKeyPrefix = "hardware_printer_";

struct RegistryState {
  std::map<std::string, PrinterEntry> cachedPrintersByUuid;
  std::map<std::string, std::size_t> cachedPrinterIndexByUuid;
  std::optional<PrinterEntry> selectedPrinter;
  std::optional<std::string> selectedPrinterName;
  // Uuids being made and stored right now, by printer id: a listing that overlaps waits for the
  // same uuid instead of storing a second one the page has never seen.
  std::map<std::string, Completion<std::string>> uuidsInFlight;
};

RegistryState& registry() {
  static RegistryState state;
  return state;
}

void clearSelection() {
  registry().selectedPrinter.reset();
  registry().selectedPrinterName.reset();
}

asio::awaitable<std::vector<PrinterEntry>> builtInPrinters() {
  std::vector<PrinterEntry> printers;
  for (auto& device : co_await BuiltInPrinters::list()) {
    auto kind = parsePrinterKind(device.type);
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

const char* kindName(PrinterKind kind) {
  for (const auto& [k, name] : kKindNames) {
    if (k == kind) return name;
  }
  return "usb";
}

std::optional<PrinterKind> parsePrinterKind(std::string_view name) {
  for (const auto& [kind, text] : kKindNames) {
    if (name == text) return kind;
  }
  return std::nullopt;
}

const char* paperWidthName(PaperWidth) { return "size_80"; }

Value PrinterEntry::toJson() const {
  return Value{{"uuid", uuid}, {"name", name}, {"paper_size", paperWidthName(paperSize)}, {"status", status},
               {"type", kindName(type)}};
}

asio::awaitable<std::vector<PrinterEntry>> PrinterService::getPrinters() {
  const auto& settings = InstallationSettings::current();
  auto network = configuredNetworkPrinters(settings);
  auto bluetooth = configuredBluetoothPrinters(settings);

  std::vector<PrinterEntry> printers = co_await builtInPrinters();
  for (auto& name : co_await spoolerPrinterNames(!network.empty() || !bluetooth.empty())) {
    PrinterEntry printer;
    printer.id = name;
    printer.name = std::move(name);
    printer.type = PrinterKind::usb;
    printers.push_back(std::move(printer));
  }
  printers.insert(printers.end(), network.begin(), network.end());
  printers.insert(printers.end(), bluetooth.begin(), bluetooth.end());

  for (auto& printer : printers) printer.uuid = co_await findUuid(printer);
  co_return printers;
}

asio::awaitable<std::string> PrinterService::findUuid(PrinterEntry printer) {
  const std::string key = kUuidKeyPrefix + printer.id;
  auto& preferences = Preferences::instance();
  if (auto stored = preferences.getString(key)) co_return *stored;
  auto& inFlight = registry().uuidsInFlight;
  if (auto it = inFlight.find(printer.id); it != inFlight.end()) {
    auto pending = it->second;
    co_return co_await pending.wait();
  }

  Completion<std::string> creation;
  inFlight.emplace(printer.id, creation);
  std::string uuid;
  std::exception_ptr failure;
  try {
    uuid = newUuidV4();
    co_await preferences.setString(key, uuid);
  } catch (...) {
    failure = std::current_exception();
  }
  registry().uuidsInFlight.erase(printer.id);
  if (failure) {
    creation.fail(failure);
    std::rethrow_exception(failure);
  }
  creation.complete(uuid);
  co_return uuid;
}

asio::awaitable<std::optional<PrinterEntry>> PrinterService::findAndBindPrinterByUuid(std::string uuid) {
  auto& state = registry();
  std::optional<PrinterEntry> printer;
  std::size_t position = 0;
  auto cached = state.cachedPrintersByUuid.find(uuid);
  auto cachedIndex = state.cachedPrinterIndexByUuid.find(uuid);
  if (cached != state.cachedPrintersByUuid.end() && cachedIndex != state.cachedPrinterIndexByUuid.end()) {
    printer = cached->second;
    position = cachedIndex->second;
  } else {
    auto printers = co_await getPrinters();
    for (std::size_t i = 0; i < printers.size(); ++i) {
      if (printers[i].uuid == uuid) {
        printer = printers[i];
        position = i;
        break;
      }
    }
    if (!printer) co_return std::nullopt;
    registry().cachedPrintersByUuid[uuid] = *printer;
    registry().cachedPrinterIndexByUuid[uuid] = position;
  }

  registry().selectedPrinterName = printer->name;
  registry().selectedPrinter = printer;

  switch (printer->type) {
    case PrinterKind::sunmi:
      co_await SunmiPrinter::bindPrinter(static_cast<std::int64_t>(position));
      co_return printer;
    case PrinterKind::usb:
    case PrinterKind::imin:
    case PrinterKind::ciontek:
      co_return printer;
    case PrinterKind::bluetooth:
      if (co_await BluetoothPrinterHandler::connectToPrinter(false, *printer)) co_return printer;
      clearSelection();
      co_return std::nullopt;
    case PrinterKind::network:
      if (co_await NetworkPrinterHandler::connectToPrinter(*printer)) co_return printer;
      clearSelection();
      co_return std::nullopt;
  }
  co_return std::nullopt;
}

std::optional<PrinterEntry> PrinterService::selectedPrinter() { return registry().selectedPrinter; }

std::optional<std::string> PrinterService::selectedPrinterName() { return registry().selectedPrinterName; }

Bytes PrinterService::escPosImageJob(std::span<const std::uint8_t> file) {
  EscPosGenerator generator(CapabilityProfile::loadDefault());
  return generator.imageJob(decodeImage(file));
}

asio::awaitable<bool> PrinterService::printImage(std::vector<std::uint8_t> bytes) {
  auto selected = selectedPrinter();
  if (!selected) co_return false;
  if (selected->type == PrinterKind::imin) co_return co_await IminPrinterHandler::printImage(std::move(bytes));
  if (selected->type == PrinterKind::ciontek) co_return co_await CiontekPrinterHandler::printImage(std::move(bytes));

  Bytes job = escPosImageJob(bytes);
  switch (selected->type) {
    case PrinterKind::network:
      co_return co_await NetworkPrinterHandler::printEscPos(std::move(job));
    case PrinterKind::bluetooth:
      co_return co_await BluetoothPrinterHandler::printEscPos(std::move(job));
    default:
      co_return co_await WindowsPrinterHandler::printEscPos(std::move(job), selectedPrinterName());
  }
}

asio::awaitable<void> PrinterService::openCashDrawer() {
  co_await WindowsPrinterHandler::openCashDrawer(selectedPrinterName());
}

void PrinterService::resetForTests() { registry() = RegistryState{}; }

}  // namespace vz::app
