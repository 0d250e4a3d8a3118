// One printer as the registry knows it, and its kinds; the page sees it as {"uuid", "name",
// "paper_size", "status", "type"}.
#pragma once

#include "engine/value.hpp"

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace vz::app
