// A printer that takes ESC/POS bytes (through the spooler, over TCP or over Bluetooth): an image
// becomes its job through the shared image jobs, and goes out as a raw job.
#pragma once

#include "app/services/printer_service/bound_printer.hpp"
#include "app/services/printer_service/image_jobs.hpp"

#include <memory>

namespace vz::app {

class EscPosPrinter : public BoundPrinter {
 public:
  EscPosPrinter(PrinterEntry entry, std::shared_ptr<ImageJobs> imageJobs)
      : BoundPrinter(std::move(entry)), imageJobs_(std::move(imageJobs)) {}

  asio::awaitable<bool> printImage(std::vector<std::uint8_t> file) override {
    Bytes job = co_await imageJobs_->build(std::move(file));
    co_return co_await printRaw(std::move(job));
  }

 private:
  std::shared_ptr<ImageJobs> imageJobs_;
};

}  // namespace vz::app
