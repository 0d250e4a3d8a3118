#include "tests/printing/printing_fixture.hpp"

#include "app/services/printer_service/printer_service.hpp"
#include "app/services/printer_service/bluetooth_printer_handler.hpp"
#include "app/services/printer_service/capability_profile.hpp"
#include "app/services/printer_service/pos_connector_service.hpp"
#include "channels/spooler.hpp"
#include "engine/async/completion.hpp"
#include "engine/settings.hpp"

#include <asio/co_spawn.hpp>
#include "tests/support/build_paths.hpp"
#include "tests/zvt/hex_bytes.hpp"
#include "tools/device_printer_simulator/device_printer_simulator.hpp"

namespace vz::testing {

void PrintingTest::SetUp() {
  AppTest::SetUp();
  app::CapabilityProfile::overrideDefaultPath(build_paths::defaultPrinterProfile);
}

// The profile path is a static setting that would outlast the test, so it is taken back, but only
// after the app that may use it is gone.
void PrintingTest::TearDown() {
  AppTest::TearDown();
  app::CapabilityProfile::overrideDefaultPath({});
}

void PrintingTest::installRecordingSpooler() {
  channels().setMethodHandler(spooler_channel::kName, [this](const std::string& method,
                                                             const Value& arguments) -> asio::awaitable<Value> {
    // Comes before the method is looked at, so a set failure hits listing and printing alike.
    if (spoolerFailure) throw PlatformException(*spoolerFailure, "the spooler is gone");
    if (method == "listPrinters") co_return Value(spoolerPrinters);
    if (method == "printRaw") {
      const auto& data = arguments.at("data").get_binary();
      // Noted before the answer is given, so a job refused through spoolerAccepts is on record
      // too.
      spoolerJobs.push_back({arguments.at("printerName").get<std::string>(), {data.begin(), data.end()},
                             arguments.at("documentName").get<std::string>()});
      co_return spoolerAccepts;
    }
    // A method the fake does not know fails loudly, so a new call in the service cannot pass
    // unnoticed.
    throw MissingImplementation(method, spooler_channel::kName);
  });
}

void PrintingTest::installFakeConnector() {
  channels().setMethodHandler(pos_connector_channel::kName, [this](const std::string& method,
                                                                   const Value& arguments) -> asio::awaitable<Value> {
    // Called just by the methods that carry data; for the others at("data") would throw.
    auto bytes = [&] {
      const auto& data = arguments.at("data").get_binary();
      return std::vector<std::uint8_t>(data.begin(), data.end());
    };
    if (method == "connectTcp") {
      connector.tcpAddresses.push_back(arguments.at("address").get<std::string>() + ":" +
                                       std::to_string(arguments.at("port").get<int>()));
      connector.tcpCalls.push_back("connect " + connector.tcpAddresses.back());
      // Nobody completes this temporary, so the call stays suspended until its caller gives up.
      // The address is already noted, so a test still sees the attempt.
      if (connector.tcpNeverAnswers) co_await Completion<void>().wait();
      if (!connector.tcpConnects) co_return false;
      // The connection number is the count of attempts so far, refused ones included: the first is
      // 1, the next 2.
      co_return static_cast<std::int64_t>(connector.tcpAddresses.size());
    }
    if (method == "sendTcp") {
      connector.tcpSends.push_back(bytes());
      // Connects and sends share this list, so a test can check their order across connections.
      connector.tcpCalls.push_back("send " + arguments.at("connection").dump());
      co_return true;
    }
    if (method == "queryTcp" || method == "queryBluetooth") {
      std::string target = method == "queryTcp" ? "tcp " + arguments.at("connection").dump() : "bluetooth";
      connector.queries.push_back(target + " " + hexText(bytes()));
      co_return Value::binary(connector.statusReply);
    }
    if (method == "closeTcp") {
      connector.tcpCloses.push_back(arguments.at("connection").get<std::int64_t>());
      co_return nullptr;
    }
    if (method == "discoverBluetooth") {
      ++connector.discoveries;
      Value list = Value::array();
      for (const auto& d : connector.bluetoothDevices) list.push_back(Value{{"name", d.name}, {"address", d.address}});
      co_return list;
    }
    if (method == "connectBluetooth") {
      connector.bluetoothConnectAddresses.push_back(arguments.at("address").get<std::string>());
      // A refused connect leaves an existing connection as it was.
      if (connector.bluetoothConnects) connector.bluetoothConnected = true;
      co_return connector.bluetoothConnects;
    }
    if (method == "isBluetoothConnected") co_return connector.bluetoothConnected;
    if (method == "sendBluetooth") {
      // The time is kept with the bytes, so a test can measure the pause between two sends.
      connector.bluetoothSends.emplace_back(std::chrono::steady_clock::now(), bytes());
      co_return true;
    }
    throw MissingImplementation(method, pos_connector_channel::kName);
  });
}

void PrintingTest::installDevicePrinter(const std::string& kind, const std::string& sunmiStatus) {
  // The parsed kind is dereferenced unchecked, so it must be one that the simulator knows, such as
  // "imin" or "sunmi".
  tools::DevicePrinterOptions options{*tools::parseDevicePrinterKind(kind), sunmiStatus};
  tools::installDevicePrinterSimulator(options,
                                       [this](const Value& line) { deviceOperations.push_back(line.at("devicePrinter")); });
}

void PrintingTest::setSettings(const Value& printing) {
  // Builds the settings anew on each call: a printer list left out of the argument is gone
  // afterwards. The two hosts are put in each time, and a key of the same name in the argument
  // replaces them.
  Value values{{"productionHost", kProductionHost}, {"developmentHost", kDevelopmentHost}};
  for (auto it = printing.begin(); it != printing.end(); ++it) values[it.key()] = it.value();
  InstallationSettings::setCurrent(InstallationSettings(values));
}

// A failed call marks the test as failed but does not end it; the caller goes on with a null
// value.
Value PrintingTest::reply(const std::string& name, const std::string& argumentsJson) {
  auto outcome = call(name, argumentsJson);
  EXPECT_TRUE(outcome.ok) << name << " failed: " << outcome.error;
  return outcome.ok ? Value::parse(outcome.json) : Value();
}

// The counterpart of reply(): here an answer is the failure, so a bare call without using the
// result is already a check.
std::string PrintingTest::error(const std::string& name, const std::string& argumentsJson) {
  auto outcome = call(name, argumentsJson);
  EXPECT_FALSE(outcome.ok) << name << " answered " << outcome.json;
  return outcome.error;
}

app::PrinterService& PrintingTest::printers() { return *root_->printers(); }

// Returns before the call has finished; the optional stays empty until then. The completion
// handler shares ownership of it, so a test may drop its pointer while the call is still running.
std::shared_ptr<std::optional<BridgeOutcome>> PrintingTest::startCall(const std::string& name,
                                                                       const std::string& argumentsJson) {
  auto outcome = std::make_shared<std::optional<BridgeOutcome>>();
  asio::co_spawn(loop(), page().call(name, argumentsJson, kPageOrigin),
                 [outcome](std::exception_ptr, BridgeOutcome result) { *outcome = std::move(result); });
  return outcome;
}

// Goes through a full listing, which also gives a new printer its uuid. The name is the one
// listed, so a network printer is found by its address.
std::string PrintingTest::uuidOf(const std::string& name) {
  Value list = reply("printer_list", "[]");
  for (const auto& printer : list.at("printers")) {
    if (printer.at("name") == name) return printer.at("uuid").get<std::string>();
  }
  ADD_FAILURE() << "no printer named " << name << " in " << list.dump();
  return {};
}

std::vector<std::string> operationTexts(const std::vector<Value>& operations) {
  std::vector<std::string> out;
  for (const auto& op : operations) {
    std::string text = op.at("method").get<std::string>();
    // Null arguments are left out, so the texts read "getStatus" but bindPrinter {"index":0}.
    if (!op.at("arguments").is_null()) text += " " + op.at("arguments").dump();
    out.push_back(text);
  }
  return out;
}

}  // namespace vz::testing
