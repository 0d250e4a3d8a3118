// ESC/POS printers over the connector's one Bluetooth link. A job waits in the link's pending
// slot until the link is up: a newer job replaces it (the replaced one answers false at once), a
// job not sent within 30 seconds answers false. The printer service keeps one handler, with its
// device cache and discovery cache, for the life of the process.
#pragma once

#include "app/services/printer_service/esc_pos_generator.hpp"
#include "app/services/printer_service/printer_conditions.hpp"
#include "app/services/printer_service/pos_connector_service.hpp"
#include "app/services/printer_service/printer_entry.hpp"
#include "engine/async/completion.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vz::app {

class BluetoothPrinterHandler : public std::enable_shared_from_this<BluetoothPrinterHandler> {
 public:
  static constexpr auto kSendDelay = std::chrono::milliseconds(500);
  static constexpr auto kJobTimeout = std::chrono::seconds(30);
  static constexpr auto kConnectTimeout = std::chrono::seconds(5);

  // `conditions` learns what the printer says about paper and cover before each job (none: not kept).
  explicit BluetoothPrinterHandler(std::shared_ptr<PrinterConditions> conditions = nullptr)
      : conditions_(std::move(conditions)) {}

  // Finds the device for the printer (cached per uuid unless `forceRefresh`, else by discovery and
  // name) and connects to it within 5 seconds. Fails with "No matching device found for printer
  // <name>" when discovery does not report it.
  asio::awaitable<bool> connectToPrinter(bool forceRefresh, PrinterEntry printer);
  // Right before the job is written, the printer is asked about paper and cover: when it says the
  // paper is out or the cover open, the job is dropped unsent and fails with PrinterNotReadyError.
  // `printerName` names the printer in log lines and in what printer_list shows.
  asio::awaitable<bool> printEscPos(Bytes bytes, std::string printerName = {});
  asio::awaitable<bool> _trySendPendingTask();

  // Whether a job waits in the slot (for tests and diagnostics).
  bool hasPendingTask() const { return pendingTask_.has_value(); }
  PosConnectorService& discovery() { return discovery_; }

 private:
  struct PendingJob {
    std::uint64_t number = 0;  // tells a job from the one that replaced it
    Bytes bytes;
    std::string printerName;
  };
  PosConnectorService discovery_;
  std::map<std::string, BluetoothDevice> cachedBluetoothDevicesByUuid_;
  std::optional<PendingJob> pendingTask_;
  std::optional<Completion<bool>> pendingCompletion_;
  bool isSending_ = false;
  std::uint64_t jobsSeen_ = 0;
  std::shared_ptr<PrinterConditions> conditions_;
};

}  // namespace vz::app
