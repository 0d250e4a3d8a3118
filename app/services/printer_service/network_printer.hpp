// A network printer bound for one job: its turn in the printer's queue and its own TCP connection
// to port 9100, both held until the job has been sent (or the printer is dropped unused).
#pragma once

#include "app/services/printer_service/bound_printer.hpp"
#include "app/services/printer_service/printer_conditions.hpp"
#include "app/services/printer_service/printer_job_queue.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace vz::app {

class NetworkPrinter : public BoundPrinter {
 public:
  NetworkPrinter(PrinterEntry entry, PrinterJobQueue::Turn turn, std::optional<std::int64_t> connection,
                 std::shared_ptr<PrinterConditions> conditions);
  ~NetworkPrinter() override;

  bool isConnected() const { return connection_.has_value(); }
  // Asks the printer about paper and cover, then sends the job over this printer's connection,
  // which then closes; false without a connection or when writing failed. Fails with
  // PrinterNotReadyError, sending nothing, when the printer says its paper is out or its cover
  // open. The turn ends with it: the next job to this printer may connect.
  asio::awaitable<bool> printEscPos(Bytes job) override;

 private:
  PrinterJobQueue::Turn turn_;
  std::optional<std::int64_t> connection_;
  std::shared_ptr<PrinterConditions> conditions_;
};

}  // namespace vz::app
