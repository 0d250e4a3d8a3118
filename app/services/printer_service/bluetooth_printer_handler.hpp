// ESC/POS printers over Bluetooth. A job waits in one pending slot until the link is up: a newer
// job replaces it (the replaced one answers false at once), a job not sent within 30 seconds
// answers false.
#pragma once

#include "app/services/printer_service.hpp"

#include <asio/awaitable.hpp>

#include <chrono>

namespace vz::app {

class BluetoothPrinterHandler {
 public:
  static constexpr auto kSendDelay = std::chrono::milliseconds(500);
  static constexpr auto kJobTimeout = std::chrono::seconds(30);
  static constexpr auto kConnectTimeout = std::chrono::seconds(5);

  // Finds the device for the printer (cached per uuid unless `forceRefresh`, else by discovery and
  // name) and connects to it within 5 seconds. Fails with "No matching device found for printer
  // <name>" when discovery does not report it.
  static asio::awaitable<bool> connectToPrinter(bool forceRefresh, PrinterEntry printer);
  static asio::awaitable<bool> printEscPos(Bytes bytes);
  static asio::awaitable<bool> _trySendPendingTask();

  // Whether a job waits in the slot (for tests and diagnostics).
  static bool hasPendingTask();
  static void resetForTests();
};

}  // namespace vz::app
