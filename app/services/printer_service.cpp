#include "app/services/printer_service.hpp"

#include "app/services/printer_service/bluetooth_printer.hpp"
#include "app/services/printer_service/bluetooth_printer_handler.hpp"
#include "app/services/printer_service/ciontek_printer_handler.hpp"
#include "app/services/printer_service/configured_printers.hpp"
#include "app/services/printer_service/imin_printer_handler.hpp"
#include "app/services/printer_service/base64.hpp"
#include "app/services/printer_service/network_printer_handler.hpp"
#include "app/services/printer_service/spooler_printer.hpp"
#include "app/services/printer_service/windows_printer_handler.hpp"
#include "app/services/uuid_v4.hpp"
#include "channels/built_in_printers.hpp"
#include "channels/spooler.hpp"
#include "channels/sunmi_printer.hpp"
#include "engine/async/completion.hpp"
#include "engine/async/loop.hpp"
#include "engine/channels.hpp"
#include "engine/debug_log.hpp"
#include "engine/preferences.hpp"
#include "engine/settings.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <map>
#include <utility>

namespace vz::app {
namespace {

// Read in both directions, by kindName and parsePrinterKind; a kind missing here would be reported
// as "usb" and its name would not parse.
constexpr std::array<std::pair<PrinterKind, const char*>, 6> kKindNames{{
    {PrinterKind::sunmi, "sunmi"},
    {PrinterKind::usb, "usb"},
    {PrinterKind::bluetooth, "bluetooth"},
    {PrinterKind::network, "network"},
    {PrinterKind::imin, "imin"},
    {PrinterKind::ciontek, "ciontek"},
}};

// Part of the stored key: with another prefix the saved uuids would no longer be found, and every
// printer would get a new one.
const std::string kUuidKeyPrefix = "hardware_printer_";

asio::awaitable<std::vector<PrinterEntry>> builtInPrinters() {
  std::vector<PrinterEntry> printers;
  for (auto& device : co_await BuiltInPrinters::list()) {
    auto kind = parsePrinterKind(device.type);
    // Names such as "usb" or "network" parse too, but are no built-in kind, so they are dropped
    // like unknown ones.
    if (!kind || (*kind != PrinterKind::sunmi && *kind != PrinterKind::imin && *kind != PrinterKind::ciontek)) {
      debugLog("Built-in printer \"" + device.name + "\" has an unknown type \"" + device.type + "\"; ignored");
      continue;
    }
    PrinterEntry printer;
    // The prefix separates these ids from the spooler's, which are bare printer names; two equal
    // ids would share one stored uuid.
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

// The id is left out, so the uuid is what identifies a printer to whoever reads this.
Value PrinterEntry::toJson() const {
  return Value{{"uuid", uuid}, {"name", name}, {"paper_size", paperWidthName(paperSize)}, {"status", status},
               {"type", kindName(type)}};
}

PrinterService::PrinterService() : bluetooth_(std::make_shared<BluetoothPrinterHandler>(conditions_)) {}

// Blocks until the decoding thread has finished its work, before any member is destroyed.
PrinterService::~PrinterService() { decoding_.join(); }

asio::awaitable<std::vector<PrinterEntry>> PrinterService::getPrinters() {
  auto self = shared_from_this();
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

  for (auto& printer : printers) {
    printer.uuid = co_await findUuid(printer);
    if (auto said = conditions_->statusOf(printer); !said.empty()) printer.status = std::move(said);
  }
  co_return printers;
}

asio::awaitable<std::string> PrinterService::findUuid(PrinterEntry printer) {
  auto self = shared_from_this();
  const std::string key = kUuidKeyPrefix + printer.id;
  auto& preferences = Preferences::instance();
  if (auto stored = preferences.getString(key)) co_return *stored;
  auto& inFlight = uuidsInFlight_;
  if (auto it = inFlight.find(printer.id); it != inFlight.end()) {
    // Taken as a copy, because the creating call erases the map entry before it completes the
    // uuid, while this one may still be waiting.
    auto pending = it->second;
    co_return co_await pending.wait();
  }

  // Nothing suspends between the lookup above and the insertion below, so of two overlapping calls
  // on the loop the second finds the first's entry.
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
  // Erased after a failure as well, so that a later call tries again instead of waiting on a
  // finished attempt.
  uuidsInFlight_.erase(printer.id);
  if (failure) {
    // Those waiting receive the same error as the caller; without this they would never be woken.
    creation.fail(failure);
    std::rethrow_exception(failure);
  }
  creation.complete(uuid);
  co_return uuid;
}

asio::awaitable<std::shared_ptr<BoundPrinter>> PrinterService::findAndBindPrinterByUuid(std::string uuid,
                                                                                       NetworkConnection connection) {
  auto self = shared_from_this();
  std::optional<PrinterEntry> printer;
  std::size_t position = 0;
  auto cached = cachedPrintersByUuid_.find(uuid);
  auto cachedIndex = cachedPrinterIndexByUuid_.find(uuid);
  if (cached != cachedPrintersByUuid_.end() && cachedIndex != cachedPrinterIndexByUuid_.end()) {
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
    if (!printer) co_return nullptr;
    cachedPrintersByUuid_[uuid] = *printer;
    cachedPrinterIndexByUuid_[uuid] = position;
  }

  selectedPrinterName_ = printer->name;
  selectedPrinter_ = printer;

  switch (printer->type) {
    case PrinterKind::sunmi:
      co_await SunmiPrinter::bindPrinter(static_cast<std::int64_t>(position));
      co_return std::make_shared<SpoolerPrinter>(*printer);
    case PrinterKind::usb:
    case PrinterKind::imin:
    case PrinterKind::ciontek:
      co_return std::make_shared<SpoolerPrinter>(*printer);
    case PrinterKind::bluetooth:
      if (co_await bluetooth_->connectToPrinter(false, *printer)) {
        co_return std::make_shared<BluetoothPrinter>(*printer, bluetooth_);
      }
      _clearSelection();
      co_return nullptr;
    case PrinterKind::network: {
      if (connection == NetworkConnection::none) {
        co_return std::make_shared<NetworkPrinter>(*printer, PrinterJobQueue::Turn(), std::nullopt, conditions_);
      }
      auto turn = co_await _queueFor(printer->name)->waitForTurn();
      std::shared_ptr<NetworkPrinter> bound = co_await NetworkPrinterHandler::connectToPrinter(*printer, std::move(turn), conditions_);
      if (bound->isConnected()) co_return bound;
      _clearSelection();
      co_return nullptr;
    }
  }
  co_return nullptr;
}

asio::awaitable<std::shared_ptr<NetworkPrinter>> PrinterService::bindNetworkPrinter(std::string address) {
  auto self = shared_from_this();
  PrinterEntry printer;
  printer.id = address;
  printer.name = address;
  printer.type = PrinterKind::network;
  auto turn = co_await _queueFor(address)->waitForTurn();
  co_return co_await NetworkPrinterHandler::connectToPrinter(std::move(printer), std::move(turn), conditions_);
}

std::shared_ptr<PrinterJobQueue> PrinterService::_queueFor(const std::string& address) {
  // Sweeping must come before the slot is taken: a new slot holds an empty weak pointer, which
  // counts as expired and would be erased, leaving the reference dangling. It also stops the map
  // from growing with every address ever used.
  std::erase_if(networkQueues_, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = networkQueues_[address];
  auto queue = slot.lock();
  if (!queue) {
    queue = std::make_shared<PrinterJobQueue>();
    // The map keeps only a weak pointer; the queue lives through the shared one returned, and ends
    // with its last holder.
    slot = queue;
  }
  return queue;
}

void PrinterService::_clearSelection() {
  selectedPrinter_.reset();
  selectedPrinterName_.reset();
}

std::vector<std::uint8_t> PrinterService::imageFileFromBase64(const std::string& text) {
  // A text of exactly the limit passes. Four characters carry three bytes, so 16 MiB of text
  // decode to at most 12 MiB.
  if (text.size() > kMaxImageBase64Length) {
    throw ImageTooLargeError("Image too large to print: its base64 text is longer than " +
                             std::to_string(kMaxImageBase64Length / (1024 * 1024)) + " MiB");
  }
  return decodeBase64(text);
}

Bytes PrinterService::escPosImageJob(std::span<const std::uint8_t> file) {
  EscPosGenerator generator(CapabilityProfile::loadDefault());
  return generator.imageJob(decodeImage(file));
}

namespace {

// Runs on the decoding thread: sees only its own copies of the file and the profile.
asio::awaitable<Bytes> buildImageJobOffLoop(std::vector<std::uint8_t> file, CapabilityProfile profile) {
  EscPosGenerator generator(std::move(profile));
  co_return generator.imageJob(decodeImage(file));
}

}  // namespace

asio::awaitable<Bytes> PrinterService::imageJob(std::vector<std::uint8_t> file) {
  auto self = shared_from_this();
  // Loaded on the calling side and moved over, so the decoding thread shares no profile with the
  // loop.
  CapabilityProfile profile = CapabilityProfile::loadDefault();
  // The loop has nothing of its own to do meanwhile; it must not count as idle and stop.
  auto busy = asio::make_work_guard(loop());
  // The caller suspends here and resumes on its own executor; an exception thrown while decoding
  // is rethrown at this point.
  co_return co_await asio::co_spawn(decoding_, buildImageJobOffLoop(std::move(file), std::move(profile)),
                                    asio::use_awaitable);
}

asio::awaitable<bool> PrinterService::printImage(std::shared_ptr<BoundPrinter> printer, std::vector<std::uint8_t> bytes) {
  auto self = shared_from_this();
  if (!printer) co_return false;
  const PrinterKind kind = printer->entry().type;
  // These two return before any ESC/POS job is built. A sunmi printer, though built in, takes the
  // path below with usb, bluetooth and network.
  if (kind == PrinterKind::imin) co_return co_await IminPrinterHandler::printImage(std::move(bytes));
  if (kind == PrinterKind::ciontek) co_return co_await CiontekPrinterHandler::printImage(std::move(bytes));
  Bytes job = co_await imageJob(std::move(bytes));
  co_return co_await printer->printEscPos(std::move(job));
}

// Without a selection the name is passed on as an empty optional.
asio::awaitable<void> PrinterService::openCashDrawer() {
  auto self = shared_from_this();
  // The drawer hangs on the printer chosen when the call came in, whatever binds meanwhile.
  co_await WindowsPrinterHandler::openCashDrawer(selectedPrinterName_);
}

}  // namespace vz::app
