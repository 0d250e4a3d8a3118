// A printer reached through the print spooler under its queue name. The spooler runs its jobs one
// after the other.
#pragma once

#include "app/services/printer_service/esc_pos_printer.hpp"

namespace vz::app {

class SpoolerPrinter : public EscPosPrinter {
 public:
  using EscPosPrinter::EscPosPrinter;
  asio::awaitable<bool> printRaw(Bytes job) override;
};

}  // namespace vz::app
