// The application with its printing around it: a spooler that records what it is asked (or the
// real CUPS component), the simulated device printers, and the bridge calls of the page.
#pragma once

#include "tests/app/app_test_fixture.hpp"

#include "app/services/printer_service/printer_service.hpp"
#include "channels/pos_connector.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz::testing {

struct SpoolerJob {
  std::string printerName;
  std::vector<std::uint8_t> data;
  std::string documentName;
};

// A POS printer connector that plays what a test sets up and records what it is asked.
struct FakeConnector {
  bool tcpConnects = true;       // what connectTcp answers
  bool tcpNeverAnswers = false;  // connectTcp waits forever (a printer that swallows the SYN)
  std::vector<std::string> tcpAddresses;  // "address:port" of every connect
  std::vector<std::vector<std::uint8_t>> tcpSends;
  std::vector<std::int64_t> tcpCloses;  // connections closed without a job
  std::vector<std::string> tcpCalls;     // "connect address:port", "send <connection>" in order
  std::vector<BluetoothDevice> bluetoothDevices;
  bool bluetoothConnects = true;
  bool bluetoothConnected = false;
  int discoveries = 0;
  std::vector<std::string> bluetoothConnectAddresses;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::vector<std::uint8_t>>> bluetoothSends;
  std::vector<std::uint8_t> statusReply;  // what queryTcp and queryBluetooth answer (none: a silent printer)
  std::vector<std::string> queries;       // "tcp <connection> <request hex>", "bluetooth <request hex>"
};

class PrintingTest : public AppTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A spooler that lists `spoolerPrinters`, records jobs and answers `spoolerAccepts`.
  void installRecordingSpooler();
  // The simulated built-in printer of a device; its operations land in `deviceOperations`.
  void installDevicePrinter(const std::string& kind, const std::string& sunmiStatus = "READY");
  void installFakeConnector();
  void setSettings(const Value& printing);

  // The reply of a bridge call that must succeed.
  Value reply(const std::string& name, const std::string& argumentsJson);
  // The error text of a bridge call that must fail.
  std::string error(const std::string& name, const std::string& argumentsJson);
  // Starts a bridge call without waiting; its outcome lands in the answer once it ends.
  std::shared_ptr<std::optional<BridgeOutcome>> startCall(const std::string& name, const std::string& argumentsJson);
  // The registry of the application shown.
  app::PrinterService& printers();
  // The uuid printer_list gives the printer of this name.
  std::string uuidOf(const std::string& name);

  std::vector<std::string> spoolerPrinters;
  bool spoolerAccepts = true;
  std::optional<std::string> spoolerFailure;  // a PlatformException code every call fails with
  std::vector<SpoolerJob> spoolerJobs;
  std::vector<Value> deviceOperations;  // {"service", "method", "arguments"} of each operation
  FakeConnector connector;
};

// "method arguments" of the device's operations, for comparing whole sequences.
std::vector<std::string> operationTexts(const std::vector<Value>& operations);

}  // namespace vz::testing
