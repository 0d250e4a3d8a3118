#include "app/services/printer_service/bluetooth_printer_handler.hpp"

#include "app/services/printer_service/pos_connector_service.hpp"
#include "app/services/printer_service/printer_status_question.hpp"
#include "engine/async/completion.hpp"
#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
#include "engine/debug_log.hpp"

#include <stdexcept>

namespace vz::app {

asio::awaitable<bool> BluetoothPrinterHandler::connectToPrinter(bool forceRefresh, PrinterEntry printer) {
  // Keeps the handler alive while this coroutine is suspended, even if the caller drops its own
  // pointer.
  auto self = shared_from_this();
  std::optional<BluetoothDevice> device;
  if (!forceRefresh) {
    if (auto it = cachedBluetoothDevicesByUuid_.find(printer.uuid); it != cachedBluetoothDevicesByUuid_.end()) {
      device = it->second;
    }
  }
  if (!device) {
    auto devices = co_await discovery_.getPrintersHardware(forceRefresh);
    for (const auto& candidate : devices) {
      if (candidate.name == printer.name) {
        device = candidate;
        break;
      }
    }
    if (!device) throw std::runtime_error("No matching device found for printer " + printer.name);
    // Stored before the connection is tried, so a device that does not answer stays cached and the
    // next call without `forceRefresh` skips discovery.
    cachedBluetoothDevicesByUuid_[printer.uuid] = *device;
  }
  try {
    co_return co_await withTimeout(PosConnectorService::connectBluetooth(*device), kConnectTimeout,
                                   "Bluetooth printer " + printer.name + " did not answer");
  } catch (...) {
    debugLog("Bluetooth printer " + printer.name + ": " + errorText(std::current_exception()));
    co_return false;
  }
}

asio::awaitable<bool> BluetoothPrinterHandler::printEscPos(Bytes bytes, std::string printerName) {
  auto self = shared_from_this();
  const std::uint64_t number = ++jobsSeen_;
  pendingTask_ = PendingJob{number, std::move(bytes), std::move(printerName)};
  if (pendingCompletion_ && !pendingCompletion_->isCompleted()) pendingCompletion_->complete(false);
  Completion<bool> completion;
  pendingCompletion_ = completion;

  co_await sleepFor(kSendDelay);
  co_await _trySendPendingTask();
  try {
    co_return co_await withTimeout(completion.wait(), kJobTimeout, "Bluetooth job not sent");
  } catch (const TimeoutError&) {
    if (pendingTask_ && pendingTask_->number == number) pendingTask_.reset();
    completion.complete(false);
    debugLog("Bluetooth printer: the job was not sent within 30 seconds");
    co_return false;
  }
}

asio::awaitable<bool> BluetoothPrinterHandler::_trySendPendingTask() {
  auto self = shared_from_this();
  if (!pendingTask_) co_return false;
  if (isSending_) {
    if (!pendingCompletion_) co_return false;
    auto current = *pendingCompletion_;
    co_return co_await current.wait();
  }
  bool connected = false;
  try {
    connected = co_await PosConnector().isBluetoothConnected();
  } catch (...) {
    debugLog("Bluetooth printer: " + errorText(std::current_exception()));
  }
  // The slot may have changed while the connector answered.
  if (!connected || !pendingTask_ || isSending_ || !pendingCompletion_) co_return false;

  PendingJob job = *pendingTask_;
  Completion<bool> completion = *pendingCompletion_;
  isSending_ = true;
  PrinterQuery query = [](std::vector<std::uint8_t> request, std::size_t replyBytes, std::chrono::milliseconds limit)
      -> asio::awaitable<std::optional<std::vector<std::uint8_t>>> {
    co_return co_await PosConnector().queryBluetooth(std::move(request), replyBytes, limit);
  };
  // Named before the wait: GCC 12 mishandles temporaries inside a co_await expression.
  std::string logName = "Bluetooth " + (job.printerName.empty() ? std::string("printer") : job.printerName);
  const PrinterCondition condition = co_await askPaperAndCover(std::move(query), std::move(logName));
  if (conditions_ && !job.printerName.empty()) conditions_->record(PrinterKind::bluetooth, job.printerName, condition);
  if (refusesJobs(condition)) {
    isSending_ = false;
    if (pendingTask_ && pendingTask_->number == job.number) pendingTask_.reset();
    completion.fail(std::make_exception_ptr(PrinterNotReadyError(condition)));
    co_return false;
  }
  bool sent = false;
  try {
    sent = co_await PosConnector().sendBluetooth(job.bytes);
  } catch (...) {
    debugLog("Sending to the Bluetooth printer failed: " + errorText(std::current_exception()));
  }
  isSending_ = false;
  // Only this job leaves the slot: a job that replaced it meanwhile stays pending.
  if (pendingTask_ && pendingTask_->number == job.number) pendingTask_.reset();
  completion.complete(sent);
  co_return sent;
}

}  // namespace vz::app
