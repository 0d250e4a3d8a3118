// A printer bound for one job: binding decides its kind once and makes it (with its connection,
// link or queue name), the job prints through it, and nothing about the job lives anywhere else,
// so two jobs at once never take each other's printer.
#pragma once

#include "app/services/printer_service/esc_pos_generator.hpp"
#include "app/services/printer_service/printer_entry.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <utility>
#include <vector>

namespace vz::app {

class BoundPrinter {
 public:
  explicit BoundPrinter(PrinterEntry entry) : entry_(std::move(entry)) {}
  virtual ~BoundPrinter() = default;
  BoundPrinter(const BoundPrinter&) = delete;
  BoundPrinter& operator=(const BoundPrinter&) = delete;

  const PrinterEntry& entry() const { return entry_; }
  // Prints an image file as the page sent it (base64 decoded). False when the printer or its
  // spooler did not take the job.
  virtual asio::awaitable<bool> printImage(std::vector<std::uint8_t> file) = 0;
  // Sends a finished ESC/POS job; false when the printer or its spooler did not take it.
  virtual asio::awaitable<bool> printRaw(Bytes job) = 0;
  // The drawer pulse, which always goes through the spooler under this printer's name. Fails when
  // the spooler refuses it.
  asio::awaitable<void> openDrawer();

 private:
  PrinterEntry entry_;
};

}  // namespace vz::app
