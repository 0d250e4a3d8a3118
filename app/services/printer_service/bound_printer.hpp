// A printer bound for one job: binding makes it (with its connection, link or queue name), the
// job prints through it, and nothing about the job lives anywhere else, so two jobs at once never
// take each other's printer.
#pragma once

#include "app/services/printer_service/esc_pos_generator.hpp"
#include "app/services/printer_service/printer_entry.hpp"

#include <asio/awaitable.hpp>

#include <utility>

namespace vz::app {

class BoundPrinter {
 public:
  explicit BoundPrinter(PrinterEntry entry) : entry_(std::move(entry)) {}
  virtual ~BoundPrinter() = default;
  BoundPrinter(const BoundPrinter&) = delete;
  BoundPrinter& operator=(const BoundPrinter&) = delete;

  const PrinterEntry& entry() const { return entry_; }
  // Sends a finished ESC/POS job; false when the printer or its spooler did not take it.
  virtual asio::awaitable<bool> printEscPos(Bytes job) = 0;

 private:
  PrinterEntry entry_;
};

}  // namespace vz::app
