// A Bluetooth printer bound for a job: its jobs go through the link's pending slot.
#pragma once

#include "app/services/printer_service/bluetooth_printer_handler.hpp"
#include "app/services/printer_service/bound_printer.hpp"

#include <memory>

namespace vz::app {

class BluetoothPrinter : public BoundPrinter {
 public:
  BluetoothPrinter(PrinterEntry entry, std::shared_ptr<BluetoothPrinterHandler> link)
      : BoundPrinter(std::move(entry)), link_(std::move(link)) {}
  asio::awaitable<bool> printEscPos(Bytes job) override { co_return co_await link_->printEscPos(std::move(job), entry().name); }

 private:
  std::shared_ptr<BluetoothPrinterHandler> link_;
};

}  // namespace vz::app
