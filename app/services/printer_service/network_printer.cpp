/*
 * Sends one job over a TCP connection opened beforehand, holding the printer's queue turn
 * meanwhile. printEscPos takes the connection out of the object, so the destructor closes only one
 * that no job used. A second call finds no connection and answers false.
 */
#include "app/services/printer_service/network_printer.hpp"

#include "channels/pos_connector.hpp"
#include "engine/async/spawn.hpp"
#include "engine/debug_log.hpp"

#include <utility>

namespace vz::app {
namespace {

// Runs on its own after the destructor, which cannot await, so it takes the number by value and
// logs its own failure.
asio::awaitable<void> closeUnusedPrinterConnection(std::int64_t connection) {
  try {
    co_await PosConnector().closeTcp(connection);
  } catch (...) {
    debugLog("Closing an unused network printer connection failed: " + errorText(std::current_exception()));
  }
}

}  // namespace

NetworkPrinter::NetworkPrinter(PrinterEntry entry, PrinterJobQueue::Turn turn, std::optional<std::int64_t> connection)
    : BoundPrinter(std::move(entry)), turn_(std::move(turn)), connection_(connection) {}

NetworkPrinter::~NetworkPrinter() {
  // A job that ended before sending (bad input, a failure) still gives the printer back at once.
  if (connection_) spawn(closeUnusedPrinterConnection(*connection_));
}

asio::awaitable<bool> NetworkPrinter::printEscPos(Bytes job) {
  // Emptied before the first suspension, so the destructor does not close a connection already
  // handed to sendTcp.
  auto connection = std::exchange(connection_, std::nullopt);
  bool sent = false;
  if (connection) {
    try {
      sent = co_await PosConnector().sendTcp(*connection, std::move(job));
    } catch (...) {
      debugLog("Sending to the network printer " + entry().name + " failed: " + errorText(std::current_exception()));
    }
  }
  // Reached after success, a failed send and a missing connection alike, because the catch above
  // swallows the error.
  turn_.end();
  co_return sent;
}

}  // namespace vz::app
