// A network printer bound for one job: its turn in the printer's queue and its own TCP connection
// to port 9100, both held until the job has been sent (or the printer is dropped unused).
#pragma once

#include "app/services/printer_service/esc_pos_printer.hpp"
#include "app/services/printer_service/printer_conditions.hpp"
#include "app/services/printer_service/printer_job_queue.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace vz::app {

class NetworkPrinter : public EscPosPrinter {
 public:
  static constexpr int kPort = 9100;
  // The one limit on opening the connection; the connector is given it and gives up with it.
  static constexpr auto kConnectTimeout = std::chrono::seconds(5);

  // Connects to printer.name (its IP address) on port 9100 once `turn` is the job's. The printer
  // has no connection after a failure, any error, or 5 seconds.
  static asio::awaitable<std::unique_ptr<NetworkPrinter>> connect(PrinterEntry printer, PrinterJobQueue::Turn turn,
                                                                  std::shared_ptr<ImageJobs> imageJobs,
                                                                  std::shared_ptr<PrinterConditions> conditions);

  NetworkPrinter(PrinterEntry entry, std::shared_ptr<ImageJobs> imageJobs, PrinterJobQueue::Turn turn,
                 std::optional<std::int64_t> connection, std::shared_ptr<PrinterConditions> conditions);
  ~NetworkPrinter() override;

  bool isConnected() const { return connection_.has_value(); }
  // Asks the printer about paper and cover, then sends the job over this printer's connection,
  // which then closes; false without a connection or when writing failed. Fails with
  // PrinterNotReadyError, sending nothing, when the printer says its paper is out or its cover
  // open. The turn ends with it: the next job to this printer may connect.
  asio::awaitable<bool> printRaw(Bytes job) override;

 private:
  PrinterJobQueue::Turn turn_;
  std::optional<std::int64_t> connection_;
  std::shared_ptr<PrinterConditions> conditions_;
};

}  // namespace vz::app
