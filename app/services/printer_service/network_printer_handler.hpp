// ESC/POS printers on the network (TCP port 9100): one connect per job, then the job is sent and
// the connection closed.
#pragma once

#include "app/services/printer_service.hpp"

#include <asio/awaitable.hpp>

namespace vz::app {

class NetworkPrinterHandler {
 public:
  // Connects to printer.name (its IP address) on port 9100; false on failure, on any error and
  // after 5 seconds.
  static asio::awaitable<bool> connectToPrinter(PrinterEntry printer);
  // Sends the job over the connection the last connect opened, then closes it; false when no
  // connection is open or writing failed.
  static asio::awaitable<bool> printEscPos(Bytes bytes);
};

}  // namespace vz::app
