// The built-in printer of a device (Sunmi, iMin, Ciontek): an image goes to the device's printer
// service as the file itself; the device renders it. Binding picks the device's image job.
#pragma once

#include "app/services/printer_service/bound_printer.hpp"

#include <optional>
#include <stdexcept>
#include <string>

namespace vz::app {

// The Sunmi printer is not ready; `code` is its status text (none when it gave none).
class SunmiNotReadyError : public std::runtime_error {
 public:
  explicit SunmiNotReadyError(std::optional<std::string> code)
      : std::runtime_error("The Sunmi printer is not ready: " + code.value_or("(no status)")), code_(std::move(code)) {}
  const std::optional<std::string>& code() const { return code_; }

 private:
  std::optional<std::string> code_;
};

class DevicePrinter : public BoundPrinter {
 public:
  // One image job of a device's printer service: the file in, whether it printed out.
  using ImageJob = asio::awaitable<bool> (*)(Bytes file);

  DevicePrinter(PrinterEntry entry, ImageJob imageJob) : BoundPrinter(std::move(entry)), imageJob_(imageJob) {}
  asio::awaitable<bool> printImage(std::vector<std::uint8_t> file) override { co_return co_await imageJob_(std::move(file)); }
  // The device's service renders images only; it has no road for ESC/POS bytes.
  asio::awaitable<bool> printRaw(Bytes) override { co_return false; }

  // The Sunmi image job: the status must be "READY" (else SunmiNotReadyError), then initialise,
  // enter the transaction buffer, the image, cut, leave the buffer, each awaited in this order.
  static asio::awaitable<bool> sunmiImageJob(Bytes file);

 private:
  ImageJob imageJob_;
};

}  // namespace vz::app
