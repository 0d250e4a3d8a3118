/*
 * Sends raw jobs to the spooler, using the entry's name, not its id, as the queue.
 */
#include "app/services/printer_service/spooler_printer.hpp"

#include "app/services/printer_service/windows_printer_handler.hpp"

namespace vz::app {

asio::awaitable<bool> SpoolerPrinter::printRaw(Bytes job) {
  co_return co_await WindowsPrinterHandler::printEscPos(std::move(job), entry().name);
}

}  // namespace vz::app
