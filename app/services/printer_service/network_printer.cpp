#include "app/services/printer_service/network_printer.hpp"

#include "app/services/printer_service/printer_status_question.hpp"
#include "channels/pos_connector.hpp"
#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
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

asio::awaitable<std::unique_ptr<NetworkPrinter>> NetworkPrinter::connect(PrinterEntry printer, PrinterJobQueue::Turn turn,
                                                                         std::shared_ptr<ImageJobs> imageJobs,
                                                                         std::shared_ptr<PrinterConditions> conditions) {
  std::optional<std::int64_t> connection;
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kConnectTimeout);
  std::string text = "Network printer " + printer.name + " did not answer";
  try {
    // The connector gives up at the limit; the same limit holds if the connector itself never answers.
    connection = co_await withTimeout(PosConnector().connectTcp(printer.name, kPort, limit), limit, std::move(text));
  } catch (...) {
    debugLog("Network printer " + printer.name + ": " + errorText(std::current_exception()));
  }
  co_return std::make_unique<NetworkPrinter>(std::move(printer), std::move(imageJobs), std::move(turn), connection,
                                             std::move(conditions));
}

NetworkPrinter::NetworkPrinter(PrinterEntry entry, std::shared_ptr<ImageJobs> imageJobs, PrinterJobQueue::Turn turn,
                               std::optional<std::int64_t> connection, std::shared_ptr<PrinterConditions> conditions)
    : EscPosPrinter(std::move(entry), std::move(imageJobs)),
      turn_(std::move(turn)),
      connection_(connection),
      conditions_(std::move(conditions)) {}

NetworkPrinter::~NetworkPrinter() {
  // A job that ended before sending (bad input, a failure) still gives the printer back at once.
  if (connection_) spawn(closeUnusedPrinterConnection(*connection_));
}

asio::awaitable<bool> NetworkPrinter::printRaw(Bytes job) {
  if (connection_) {
    const std::int64_t number = *connection_;
    PrinterQuery query = [number](std::vector<std::uint8_t> request, std::size_t replyBytes,
                                  std::chrono::milliseconds limit)
        -> asio::awaitable<std::optional<std::vector<std::uint8_t>>> {
      co_return co_await PosConnector().queryTcp(number, std::move(request), replyBytes, limit);
    };
    std::string logName = entry().name;
    const PrinterCondition condition = co_await askPaperAndCover(std::move(query), std::move(logName));
    if (conditions_) conditions_->record(entry().type, entry().name, condition);
    // Refused before a byte of the job went out; the destructor gives the connection back.
    if (refusesJobs(condition)) throw PrinterNotReadyError(condition);
  }
  auto connection = std::exchange(connection_, std::nullopt);
  bool sent = false;
  if (connection) {
    try {
      sent = co_await PosConnector().sendTcp(*connection, std::move(job));
    } catch (...) {
      debugLog("Sending to the network printer " + entry().name + " failed: " + errorText(std::current_exception()));
    }
  }
  turn_.end();
  co_return sent;
}

}  // namespace vz::app
