// The uuid the page keeps for each printer, stored in the preferences under "hardware_printer_"
// and the printer's id, made on first use and never removed.
#pragma once

#include "app/services/printer_service/printer_entry.hpp"
#include "engine/async/completion.hpp"

#include <asio/awaitable.hpp>

#include <map>
#include <memory>
#include <string>

namespace vz::app {

class PrinterUuids : public std::enable_shared_from_this<PrinterUuids> {
 public:
  // The uuid stored for printer.id, made and stored on first use.
  asio::awaitable<std::string> findUuid(PrinterEntry printer);

 private:
  // Uuids being made and stored right now, by printer id: a listing that overlaps waits for the
  // same uuid instead of storing a second one the page has never seen.
  std::map<std::string, Completion<std::string>> uuidsInFlight_;
};

}  // namespace vz::app
