// Raw ESC/POS jobs for the printers of the print spooler (CUPS here, the Windows spooler there),
// and the cash drawer, which always goes through the spooler.
#pragma once

#include "app/services/printer_service/esc_pos_generator.hpp"

#include <asio/awaitable.hpp>

#include <optional>
#include <string>

namespace vz::app {

class WindowsPrinterHandler {
 public:
  // True when the spooler accepted the job; false when it refused it or failed. An absent name is
  // sent as the empty name.
  static asio::awaitable<bool> printEscPos(Bytes bytes, std::optional<std::string> printerName);
  // Sends the drawer pulse to the printer the drawer hangs on. Fails when the spooler refuses the
  // pulse; failures of the profile or the spooler propagate.
  static asio::awaitable<void> openCashDrawer(std::optional<std::string> printerName);
};

}  // namespace vz::app
