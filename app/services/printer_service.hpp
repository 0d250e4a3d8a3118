// The printer registry: which printers exist, a stable uuid per printer that the page keeps, and
// the one printer bound for the next print or cash-drawer operation. Its state lives as long as
// the process and survives a restart of the UI.
#pragma once

#include "app/services/printer_service/esc_pos_generator.hpp"
#include "engine/value.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vz::app {

enum class PrinterKind { sunmi, usb, bluetooth, network, imin, ciontek };
// The kind as the page sees it: "sunmi", "usb", "bluetooth", "network", "imin", "ciontek".
const char* kindName(PrinterKind kind);
std::optional<PrinterKind> parsePrinterKind(std::string_view name);

enum class PaperWidth { size_80 };
const char* paperWidthName(PaperWidth width);  // "size_80"

struct PrinterEntry {
  std::string id;    // identity at its source (the spooler's printer name); never sent to the page
  std::string name;  // the spooler name, a network printer's IP address, a Bluetooth device name
  PaperWidth paperSize = PaperWidth::size_80;
  std::string status;
  PrinterKind type = PrinterKind::usb;
  std::string uuid;  // empty until assigned

  // {"uuid", "name", "paper_size", "status", "type"} in this order.
  Value toJson() const;
  bool operator==(const PrinterEntry&) const = default;
};

class PrinterService {
 public:
  // Every printer, listed afresh: the device's built-in printers, the spooler's (in its order),
  // then the network and Bluetooth printers configured in data/settings.json; each with its uuid.
  static asio::awaitable<std::vector<PrinterEntry>> getPrinters();
  // The uuid stored for printer.id, made and stored on first use.
  static asio::awaitable<std::string> findUuid(PrinterEntry printer);
  // Finds the printer (from the caches, else by listing), makes it the selection and runs its
  // kind's binding step. None means "Printer not found".
  static asio::awaitable<std::optional<PrinterEntry>> findAndBindPrinterByUuid(std::string uuid);

  static std::optional<PrinterEntry> selectedPrinter();
  static std::optional<std::string> selectedPrinterName();

  // Prints an image file (as the page sent it, base64 decoded) on the selected printer; false when
  // nothing is selected or the transport failed.
  static asio::awaitable<bool> printImage(std::vector<std::uint8_t> bytes);
  // Sends the drawer pulse through the spooler to the selected printer's name.
  static asio::awaitable<void> openCashDrawer();

  // The ESC/POS job for an image file: profile loaded afresh, the file decoded, feed, image, feed,
  // cut. Bytes that are no image give the job without the image.
  static Bytes escPosImageJob(std::span<const std::uint8_t> file);

  // Forgets caches and selection (tests only: the product keeps them for the life of the process).
  static void resetForTests();
};

}  // namespace vz::app
