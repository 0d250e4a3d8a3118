// The printer registry: which printers exist, a stable uuid per printer that the page keeps, the
// printer last bound (the cash drawer's), and the printers bound for jobs. One service lives as
// long as the application's root (the process, in the product) and survives a restart of the UI;
// every job gets a printer object of its own from it, so jobs never share a connection.
#pragma once

#include "app/services/printer_service/bound_printer.hpp"
#include "app/services/printer_service/esc_pos_generator.hpp"
#include "app/services/printer_service/image_jobs.hpp"
#include "app/services/printer_service/printer_conditions.hpp"
#include "app/services/printer_service/printer_entry.hpp"
#include "app/services/printer_service/network_printer_queues.hpp"
#include "app/services/printer_service/printer_uuids.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vz::app {

class BluetoothPrinterHandler;
class NetworkPrinter;

class PrinterService : public std::enable_shared_from_this<PrinterService> {
 public:
  PrinterService();
  ~PrinterService();
  PrinterService(const PrinterService&) = delete;
  PrinterService& operator=(const PrinterService&) = delete;

  // Every printer, listed afresh (printer_listing.hpp), each with its uuid and, for an ESC/POS
  // printer that answered the status question in its last job, what it said.
  asio::awaitable<std::vector<PrinterEntry>> getPrinters();
  // The uuid stored for printer.id, made and stored on first use.
  asio::awaitable<std::string> findUuid(PrinterEntry printer);
  // Finds the printer (from the caches, else by listing), makes it the selection and runs its
  // kind's binding step; the kind decides here, once, which printer the job prints through. None
  // means "Printer not found". A network printer holds its own connection and its turn at that
  // printer. With `NetworkConnection::none` a network printer is looked up and selected but not
  // connected (and takes no turn): for a job that does not print on it.
  enum class NetworkConnection { open, none };
  asio::awaitable<std::shared_ptr<BoundPrinter>> findAndBindPrinterByUuid(
      std::string uuid, NetworkConnection connection = NetworkConnection::open);
  // A network printer at `address` for one job, outside the registry: waits for the turn at that
  // printer, then connects (the printer has no connection when that failed).
  asio::awaitable<std::shared_ptr<NetworkPrinter>> bindNetworkPrinter(std::string address);

  // The printer the last binding chose (the cash drawer's printer); none after a failed binding.
  std::optional<PrinterEntry> selectedPrinter() const { return selectedPrinter_; }
  std::optional<std::string> selectedPrinterName() const { return selectedPrinterName_; }

  // Sends the drawer pulse through the spooler to the selected printer's name (the empty name when
  // none is selected); fails when the spooler refuses it.
  asio::awaitable<void> openCashDrawer();

  // The image file of the page's base64 text; refuses a text beyond 16 MiB before decoding it.
  static std::vector<std::uint8_t> imageFileFromBase64(const std::string& text);

  BluetoothPrinterHandler& bluetooth() { return *bluetooth_; }

 private:
  void _clearSelection();

  std::map<std::string, PrinterEntry> cachedPrintersByUuid_;
  std::map<std::string, std::size_t> cachedPrinterIndexByUuid_;
  std::optional<PrinterEntry> selectedPrinter_;
  std::optional<std::string> selectedPrinterName_;
  std::shared_ptr<PrinterUuids> uuids_ = std::make_shared<PrinterUuids>();
  NetworkPrinterQueues networkQueues_;
  // What each ESC/POS printer said about paper and cover in its last job (before bluetooth_,
  // which is made with it).
  std::shared_ptr<PrinterConditions> conditions_ = std::make_shared<PrinterConditions>();
  std::shared_ptr<BluetoothPrinterHandler> bluetooth_;
  std::shared_ptr<ImageJobs> imageJobs_ = std::make_shared<ImageJobs>();
};

}  // namespace vz::app
