// Image jobs for the built-in printer of a Ciontek device.
#pragma once

#include "app/services/printer_service/esc_pos_generator.hpp"

#include <asio/awaitable.hpp>

namespace vz::app {

class CiontekPrinterHandler {
 public:
  // Hands the encoded image to the device and waits for its answer; failures propagate.
  static asio::awaitable<bool> printImage(Bytes bytes);
};

}  // namespace vz::app
