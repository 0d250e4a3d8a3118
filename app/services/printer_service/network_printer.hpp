// A network printer bound for one job: its turn in the printer's queue and its own TCP connection
// to port 9100, both held until the job has been sent (or the printer is dropped unused).
#pragma once

#include "app/services/printer_service/bound_printer.hpp"
#include "app/services/printer_service/printer_job_queue.hpp"

#include <cstdint>
#include <optional>

namespace vz::app {

class NetworkPrinter : public BoundPrinter {
 public:
  NetworkPrinter(PrinterEntry entry, PrinterJobQueue::Turn turn, std::optional<std::int64_t> connection);
  ~NetworkPrinter() override;

  bool isConnected() const { return connection_.has_value(); }
  // Sends the job over this printer's connection, which then closes; false without a connection
  // or when writing failed. The turn ends with it: the next job to this printer may connect.
  asio::awaitable<bool> printEscPos(Bytes job) override;

 private:
  PrinterJobQueue::Turn turn_;
  std::optional<std::int64_t> connection_;
};

}  // namespace vz::app
