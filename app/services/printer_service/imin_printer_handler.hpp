// Image jobs for the built-in printer of an iMin device.
#pragma once

#include "app/services/printer_service/esc_pos_generator.hpp"

#include <asio/awaitable.hpp>

#include <chrono>

namespace vz::app {

class IminPrinterHandler {
 public:
  static constexpr auto kPrintTime = std::chrono::seconds(2);

  // Issues feed 80, the bitmap, feed 200 and the cut back to back without waiting for the device,
  // then answers true after 2 seconds: the device does not report whether it printed. Failures of
  // those calls go to the application's error hook.
  static asio::awaitable<bool> printImage(Bytes bytes);
};

}  // namespace vz::app
