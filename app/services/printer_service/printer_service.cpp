/*
 * Turns a uuid into a printer object for one job. getPrinters joins the listing with stored uuids
 * and last known conditions; findAndBindPrinterByUuid looks the uuid up there or in its caches,
 * records the selection and picks the printer class by kind. openCashDrawer later reads that
 * selection. Network jobs wait in networkQueues_ before they connect. Coroutines that use members
 * across a suspension hold self, so the service outlives the wait.
 */
#include "app/services/printer_service/printer_service.hpp"

#include "app/services/printer_service/base64.hpp"
#include "app/services/printer_service/bluetooth_printer.hpp"
#include "app/services/printer_service/bluetooth_printer_handler.hpp"
#include "app/services/printer_service/ciontek_printer_handler.hpp"
#include "app/services/printer_service/device_printer.hpp"
#include "app/services/printer_service/imin_printer_handler.hpp"
#include "app/services/printer_service/network_printer.hpp"
#include "app/services/printer_service/printer_listing.hpp"
#include "app/services/printer_service/spooler_printer.hpp"
#include "channels/sunmi_printer.hpp"
#include "engine/settings.hpp"

#include <utility>

namespace vz::app {

PrinterService::PrinterService() : bluetooth_(std::make_shared<BluetoothPrinterHandler>(conditions_)) {}

PrinterService::~PrinterService() = default;

asio::awaitable<std::vector<PrinterEntry>> PrinterService::getPrinters() {
  auto self = shared_from_this();
  std::vector<PrinterEntry> printers = co_await listPrinters(InstallationSettings::current());
  for (auto& printer : printers) {
    printer.uuid = co_await findUuid(printer);
    if (auto said = conditions_->statusOf(printer); !said.empty()) printer.status = std::move(said);
  }
  co_return printers;
}

asio::awaitable<std::string> PrinterService::findUuid(PrinterEntry printer) {
  // Holding uuids_ alone is enough: the lookup touches nothing else of the service, so it can
  // finish even if the service is gone.
  auto uuids = uuids_;
  co_return co_await uuids->findUuid(std::move(printer));
}

asio::awaitable<std::shared_ptr<BoundPrinter>> PrinterService::findAndBindPrinterByUuid(std::string uuid,
                                                                                       NetworkConnection connection) {
  auto self = shared_from_this();
  std::optional<PrinterEntry> printer;
  std::size_t position = 0;
  // Both maps must hold the uuid. A hit skips the listing and reuses the entry and position from
  // the lookup that filled them.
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
    // An unknown uuid returns before the selection is touched and is not cached, so the next call
    // lists again.
    if (!printer) co_return nullptr;
    cachedPrintersByUuid_[uuid] = *printer;
    cachedPrinterIndexByUuid_[uuid] = position;
  }

  // Set before the binding step, so a drawer call that arrives while a connection is being opened
  // already sees this printer; a failed Bluetooth or network connection clears it again.
  selectedPrinterName_ = printer->name;
  selectedPrinter_ = printer;

  switch (printer->type) {
    case PrinterKind::sunmi:
      co_await SunmiPrinter::bindPrinter(static_cast<std::int64_t>(position));
      co_return std::make_shared<DevicePrinter>(*printer, &DevicePrinter::sunmiImageJob);
    case PrinterKind::imin:
      co_return std::make_shared<DevicePrinter>(*printer, &IminPrinterHandler::printImage);
    case PrinterKind::ciontek:
      co_return std::make_shared<DevicePrinter>(*printer, &CiontekPrinterHandler::printImage);
    case PrinterKind::usb:
      co_return std::make_shared<SpoolerPrinter>(*printer, imageJobs_);
    case PrinterKind::bluetooth:
      if (co_await bluetooth_->connectToPrinter(false, *printer)) {
        co_return std::make_shared<BluetoothPrinter>(*printer, imageJobs_, bluetooth_);
      }
      _clearSelection();
      co_return nullptr;
    case PrinterKind::network: {
      if (connection == NetworkConnection::none) {
        co_return std::make_shared<NetworkPrinter>(*printer, imageJobs_, PrinterJobQueue::Turn(), std::nullopt,
                                                   conditions_);
      }
      // The turn comes before the connection and moves into the bound printer's connect call, so
      // jobs for one printer name wait here without opening a connection.
      auto turn = co_await networkQueues_.queueFor(printer->name)->waitForTurn();
      std::shared_ptr<NetworkPrinter> bound =
          co_await NetworkPrinter::connect(*printer, std::move(turn), imageJobs_, conditions_);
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
  // The address is id, name and queue key at once, so this job lines up with jobs from
  // findAndBindPrinterByUuid whose printer name is the same text.
  auto turn = co_await networkQueues_.queueFor(address)->waitForTurn();
  co_return co_await NetworkPrinter::connect(std::move(printer), std::move(turn), imageJobs_, conditions_);
}

void PrinterService::_clearSelection() {
  selectedPrinter_.reset();
  selectedPrinterName_.reset();
}

std::vector<std::uint8_t> PrinterService::imageFileFromBase64(const std::string& text) {
  // The limit counts base64 characters, and a text exactly at it passes. Four characters carry
  // three bytes, so 16 MiB of text decodes to at most 12 MiB.
  if (text.size() > kMaxImageBase64Length) {
    throw ImageTooLargeError("Image too large to print: its base64 text is longer than " +
                             std::to_string(kMaxImageBase64Length / (1024 * 1024)) + " MiB");
  }
  return decodeBase64(text);
}

asio::awaitable<void> PrinterService::openCashDrawer() {
  auto self = shared_from_this();
  // The drawer hangs on the printer chosen when the call came in, whatever binds meanwhile; the
  // pulse goes through the spooler whatever that printer's kind.
  PrinterEntry drawer;
  drawer.name = selectedPrinterName_.value_or("");
  SpoolerPrinter printer(std::move(drawer), imageJobs_);
  co_await printer.openDrawer();
}

}  // namespace vz::app
