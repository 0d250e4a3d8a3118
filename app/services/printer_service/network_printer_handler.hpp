// ESC/POS printers on the network (TCP port 9100): each job waits for its turn at the printer,
// connects on its own, sends the job, and the connection closes.
#pragma once

#include "app/services/printer_service/network_printer.hpp"

#include <asio/awaitable.hpp>

#include <memory>

namespace vz::app {

class NetworkPrinterHandler {
 public:
  // Connects to printer.name (its IP address) on port 9100 once `turn` is the job's. The printer
  // has no connection after a failure, any error, or 5 seconds.
  static asio::awaitable<std::unique_ptr<NetworkPrinter>> connectToPrinter(
      PrinterEntry printer, PrinterJobQueue::Turn turn, std::shared_ptr<PrinterConditions> conditions);
};

}  // namespace vz::app
