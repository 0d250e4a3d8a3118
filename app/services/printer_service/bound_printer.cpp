#include "app/services/printer_service/bound_printer.hpp"

#include "app/services/printer_service/windows_printer_handler.hpp"

namespace vz::app {

asio::awaitable<void> BoundPrinter::openDrawer() {
  co_await WindowsPrinterHandler::openCashDrawer(entry_.name);
}

}  // namespace vz::app
