#include "app/services/printer_service/printer_entry.hpp"

#include <array>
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

}  // namespace vz::app
