// A printer reached through the print spooler under its queue name (and the device printers,
// whose ESC/POS jobs take the same road). The spooler runs its jobs one after the other.
#pragma once

#include "app/services/printer_service/bound_printer.hpp"

namespace vz::app {

class SpoolerPrinter : public BoundPrinter {
 public:
  using BoundPrinter::BoundPrinter;
  asio::awaitable<bool> printEscPos(Bytes job) override;
};

}  // namespace vz::app
