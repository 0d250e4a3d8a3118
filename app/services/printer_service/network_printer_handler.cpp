#include "app/services/printer_service/network_printer_handler.hpp"

#include "app/services/printer_service/pos_connector_service.hpp"
#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
#include "engine/debug_log.hpp"

namespace vz::app {

asio::awaitable<std::unique_ptr<NetworkPrinter>> NetworkPrinterHandler::connectToPrinter(
    PrinterEntry printer, PrinterJobQueue::Turn turn, std::shared_ptr<PrinterConditions> conditions) {
  std::optional<std::int64_t> connection;
  try {
    connection = co_await withTimeout(PosConnectorService::connectNetwork(printer.name),
                                      PosConnectorService::kConnectTimeout,
                                      "Network printer " + printer.name + " did not answer");
  } catch (...) {
    debugLog("Network printer " + printer.name + ": " + errorText(std::current_exception()));
  }
  co_return std::make_unique<NetworkPrinter>(std::move(printer), std::move(turn), connection, std::move(conditions));
}

}  // namespace vz::app
