#include "app/services/printer_service/network_printer_handler.hpp"

#include "app/services/printer_service/pos_connector_service.hpp"
#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
#include "engine/debug_log.hpp"

namespace vz::app {

asio::awaitable<bool> NetworkPrinterHandler::connectToPrinter(PrinterEntry printer) {
  try {
    co_return co_await withTimeout(PosConnectorService::connectDevice(PrinterKind::network, printer.name),
                                   PosConnectorService::kConnectTimeout,
                                   "Network printer " + printer.name + " did not answer");
  } catch (...) {
    debugLog("Network printer " + printer.name + ": " + errorText(std::current_exception()));
    co_return false;
  }
}

asio::awaitable<bool> NetworkPrinterHandler::printEscPos(Bytes bytes) {
  try {
    co_return co_await PosConnector().sendTcp(std::move(bytes));
  } catch (...) {
    debugLog("Sending to the network printer failed: " + errorText(std::current_exception()));
    co_return false;
  }
}

}  // namespace vz::app
