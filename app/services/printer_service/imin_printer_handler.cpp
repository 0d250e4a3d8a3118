#include "app/services/printer_service/imin_printer_handler.hpp"

#include "channels/imin_printer.hpp"
#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"

namespace vz::app {

asio::awaitable<bool> IminPrinterHandler::printImage(Bytes bytes) {
  auto& printer = IminPrinter::instance();
  // Started in this order; the channel delivers them in the order they start.
  spawn(printer.printAndFeedPaper(80));
  spawn(printer.printSingleBitmap(std::move(bytes)));
  spawn(printer.printAndFeedPaper(200));
  spawn(printer.fullCut());
  co_await sleepFor(kPrintTime);
  co_return true;
}

}  // namespace vz::app
