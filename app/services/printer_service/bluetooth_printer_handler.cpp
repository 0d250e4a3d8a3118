#include "app/services/printer_service/bluetooth_printer_handler.hpp"

#include "app/services/printer_service/pos_connector_service.hpp"
#include "engine/async/completion.hpp"
#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
#include "engine/debug_log.hpp"

#include <map>
#include <stdexcept>

namespace vz::app {
namespace {

struct PendingJob {
  std::uint64_t number = 0;  // tells a job from the one that replaced it
  Bytes bytes;
};

struct BluetoothState {
  std::map<std::string, BluetoothDevice> cachedBluetoothDevicesByUuid;
  std::optional<PendingJob> pendingTask;
  std::optional<Completion<bool>> pendingCompletion;
  bool isSending = false;
  std::uint64_t jobsSeen = 0;
};

BluetoothState& state() {
  static BluetoothState s;
  return s;
}

}  // namespace

asio::awaitable<bool> BluetoothPrinterHandler::connectToPrinter(bool forceRefresh, PrinterEntry printer) {
  std::optional<BluetoothDevice> device;
  if (!forceRefresh) {
    auto& cache = state().cachedBluetoothDevicesByUuid;
    if (auto it = cache.find(printer.uuid); it != cache.end()) device = it->second;
  }
  if (!device) {
    auto devices = co_await PosConnectorService::getPrintersHardware(forceRefresh);
    for (const auto& candidate : devices) {
      if (candidate.name == printer.name) {
        device = candidate;
        break;
      }
    }
    if (!device) throw std::runtime_error("No matching device found for printer " + printer.name);
    state().cachedBluetoothDevicesByUuid[printer.uuid] = *device;
  }
  try {
    co_return co_await withTimeout(PosConnectorService::connectDevice(PrinterKind::bluetooth, std::nullopt, *device),
                                   kConnectTimeout, "Bluetooth printer " + printer.name + " did not answer");
  } catch (...) {
    debugLog("Bluetooth printer " + printer.name + ": " + errorText(std::current_exception()));
    co_return false;
  }
}

asio::awaitable<bool> BluetoothPrinterHandler::printEscPos(Bytes bytes) {
  auto& s = state();
  const std::uint64_t number = ++s.jobsSeen;
  s.pendingTask = PendingJob{number, std::move(bytes)};
  if (s.pendingCompletion && !s.pendingCompletion->isCompleted()) s.pendingCompletion->complete(false);
  Completion<bool> completion;
  s.pendingCompletion = completion;

  co_await sleepFor(kSendDelay);
  co_await _trySendPendingTask();
  try {
    co_return co_await withTimeout(completion.wait(), kJobTimeout, "Bluetooth job not sent");
  } catch (const TimeoutError&) {
    auto& after = state();
    if (after.pendingTask && after.pendingTask->number == number) after.pendingTask.reset();
    completion.complete(false);
    debugLog("Bluetooth printer: the job was not sent within 30 seconds");
    co_return false;
  }
}

asio::awaitable<bool> BluetoothPrinterHandler::_trySendPendingTask() {
  auto& s = state();
  if (!s.pendingTask) co_return false;
  if (s.isSending) {
    if (!s.pendingCompletion) co_return false;
    auto current = *s.pendingCompletion;
    co_return co_await current.wait();
  }
  bool connected = false;
  try {
    connected = co_await PosConnector().isBluetoothConnected();
  } catch (...) {
    debugLog("Bluetooth printer: " + errorText(std::current_exception()));
  }
  // The slot may have changed while the connector answered.
  if (!connected || !s.pendingTask || s.isSending || !s.pendingCompletion) co_return false;

  PendingJob job = *s.pendingTask;
  Completion<bool> completion = *s.pendingCompletion;
  s.isSending = true;
  bool sent = false;
  try {
    sent = co_await PosConnector().sendBluetooth(job.bytes);
  } catch (...) {
    debugLog("Sending to the Bluetooth printer failed: " + errorText(std::current_exception()));
  }
  s.isSending = false;
  // Only this job leaves the slot: a job that replaced it meanwhile stays pending.
  if (s.pendingTask && s.pendingTask->number == job.number) s.pendingTask.reset();
  completion.complete(sent);
  co_return sent;
}

bool BluetoothPrinterHandler::hasPendingTask() { return state().pendingTask.has_value(); }

void BluetoothPrinterHandler::resetForTests() { state() = BluetoothState{}; }

}  // namespace vz::app
