// The printer registry: which printers exist, a stable uuid per printer that the page keeps, the
// printer last bound (the cash drawer's), and the printers bound for jobs. One service lives as
// long as the application's root (the process, in the product) and survives a restart of the UI;
// every job gets a printer object of its own from it, so jobs never share a connection.
#pragma once

#include "app/services/printer_service/bound_printer.hpp"
#include "app/services/printer_service/printer_conditions.hpp"
#include "app/services/printer_service/esc_pos_generator.hpp"
#include "app/services/printer_service/printer_entry.hpp"
#include "app/services/printer_service/printer_job_queue.hpp"
#include "engine/async/completion.hpp"
#include "engine/value.hpp"

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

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

  // Every printer, listed afresh: the device's built-in printers, the spooler's (in its order),
  // then the network and Bluetooth printers configured in data/settings.json; each with its uuid.
  asio::awaitable<std::vector<PrinterEntry>> getPrinters();
  // The uuid stored for printer.id, made and stored on first use.
  asio::awaitable<std::string> findUuid(PrinterEntry printer);
  // Finds the printer (from the caches, else by listing), makes it the selection and runs its
  // kind's binding step. None means "Printer not found". The job prints through the printer
  // answered: a network printer holds its own connection and its turn at that printer.
  // With `NetworkConnection::none` a network printer is looked up and selected but not connected
  // (and takes no turn): for a job that does not print on it.
  enum class NetworkConnection { open, none };
  asio::awaitable<std::shared_ptr<BoundPrinter>> findAndBindPrinterByUuid(
      std::string uuid, NetworkConnection connection = NetworkConnection::open);
  // A network printer at `address` for one job, outside the registry: waits for the turn at that
  // printer, then connects (the printer has no connection when that failed).
  asio::awaitable<std::shared_ptr<NetworkPrinter>> bindNetworkPrinter(std::string address);

  // The printer the last binding chose (the cash drawer's printer); none after a failed binding.
  std::optional<PrinterEntry> selectedPrinter() const { return selectedPrinter_; }
  std::optional<std::string> selectedPrinterName() const { return selectedPrinterName_; }

  // Prints an image file (as the page sent it, base64 decoded) on `printer`: device printers get
  // the file, the others the ESC/POS job. False when the transport failed; fails with a clear
  // message for an image that cannot be printed.
  asio::awaitable<bool> printImage(std::shared_ptr<BoundPrinter> printer, std::vector<std::uint8_t> bytes);
  // The ESC/POS image job, with the file decoded on the decoding thread, never on the loop.
  asio::awaitable<Bytes> imageJob(std::vector<std::uint8_t> file);
  // Sends the drawer pulse through the spooler to the selected printer's name; fails when the
  // spooler refuses it.
  asio::awaitable<void> openCashDrawer();

  // The image file of the page's base64 text; refuses a text beyond 16 MiB before decoding it.
  static std::vector<std::uint8_t> imageFileFromBase64(const std::string& text);

  // The ESC/POS job for an image file: profile loaded afresh, the file decoded, feed, image, feed,
  // cut. Bytes that are no image give the job without the image. Runs where it is called.
  static Bytes escPosImageJob(std::span<const std::uint8_t> file);

  BluetoothPrinterHandler& bluetooth() { return *bluetooth_; }

 private:
  std::shared_ptr<PrinterJobQueue> _queueFor(const std::string& address);
  void _clearSelection();

  std::map<std::string, PrinterEntry> cachedPrintersByUuid_;
  std::map<std::string, std::size_t> cachedPrinterIndexByUuid_;
  std::optional<PrinterEntry> selectedPrinter_;
  std::optional<std::string> selectedPrinterName_;
  // Uuids being made and stored right now, by printer id: a listing that overlaps waits for the
  // same uuid instead of storing a second one the page has never seen.
  std::map<std::string, Completion<std::string>> uuidsInFlight_;
  // The line of jobs in front of each network printer, by address, while any job holds it.
  std::map<std::string, std::weak_ptr<PrinterJobQueue>> networkQueues_;
  // What each ESC/POS printer said about paper and cover in its last job (before bluetooth_,
  // which is made with it).
  std::shared_ptr<PrinterConditions> conditions_ = std::make_shared<PrinterConditions>();
  std::shared_ptr<BluetoothPrinterHandler> bluetooth_;
  // Image files are decoded here, one at a time, so a large or hostile file never stalls the loop.
  asio::thread_pool decoding_{1};
};

}  // namespace vz::app
