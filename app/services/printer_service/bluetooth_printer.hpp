// A Bluetooth printer bound for a job: its jobs go through the link's pending slot.
#pragma once

#include "app/services/printer_service/bluetooth_printer_handler.hpp"
#include "app/services/printer_service/esc_pos_printer.hpp"

#include <memory>

namespace vz::app {

class BluetoothPrinter : public EscPosPrinter {
 public:
  BluetoothPrinter(PrinterEntry entry, std::shared_ptr<ImageJobs> imageJobs, std::shared_ptr<BluetoothPrinterHandler> link)
      : EscPosPrinter(std::move(entry), std::move(imageJobs)), link_(std::move(link)) {}
  asio::awaitable<bool> printRaw(Bytes job) override {
    std::string name = entry().name;
    co_return co_await link_->printEscPos(std::move(job), std::move(name));
  }

 private:
  std::shared_ptr<BluetoothPrinterHandler> link_;
};

}  // namespace vz::app
