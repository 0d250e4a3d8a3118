// The Bluetooth pending-job rules and discovery cache against a fake link.
#include "app/services/printer_service/bluetooth_printer_handler.hpp"
#include "app/services/printer_service/pos_connector_service.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/printing/printing_fixture.hpp"

#include <asio/co_spawn.hpp>

namespace vz::testing {
namespace {

using app::BluetoothPrinterHandler;
using Clock = std::chrono::steady_clock;

// Jobs run on the test loop against a fake connector that decides whether the link is up, whether
// a connect succeeds and which devices a discovery finds. startJob returns at once with a
// JobResult, which the finished job fills while runUntil or runFor turns the loop, so jobs can
// overlap and their answer times can be compared. The discovery and connect tests wait for each
// call in turn and then count what the connector recorded.
struct JobResult {
  std::optional<bool> answer;
  Clock::time_point at;
};

class BluetoothPrinterTest : public PrintingTest {
 protected:
  void SetUp() override {
    PrintingTest::SetUp();
    installFakeConnector();
  }
  // Starts a job; its answer and the time it came land in the result.
  std::shared_ptr<JobResult> startJob(std::vector<std::uint8_t> bytes) {
    // The result is shared with the completion handler, so a job that finishes after the test has
    // let go of it still writes to live memory. Until then answer is empty, which keeps "not yet"
    // apart from false.
    auto result = std::make_shared<JobResult>();
    // A job that throws is recorded as false too, since asio hands over a default value along with
    // the exception.
    asio::co_spawn(loop(), handler->printEscPos(std::move(bytes)), [result](std::exception_ptr, bool ok) {
      result->answer = ok;
      result->at = Clock::now();
    });
    return result;
  }
  std::shared_ptr<BluetoothPrinterHandler> handler = std::make_shared<BluetoothPrinterHandler>();
};

TEST_F(BluetoothPrinterTest, AConnectedLinkGetsTheJobOnceAfterHalfASecond) {
  connector.bluetoothConnected = true;
  // Read before the job starts, so the measured wait cannot come out shorter than the real one.
  auto started = Clock::now();
  auto job = startJob({0x1B, 0x40});
  ASSERT_TRUE(runUntil([&] { return job->answer.has_value(); }));
  EXPECT_TRUE(*job->answer);
  ASSERT_EQ(connector.bluetoothSends.size(), 1u);
  EXPECT_GE(connector.bluetoothSends[0].first - started, BluetoothPrinterHandler::kSendDelay);
  EXPECT_EQ(connector.bluetoothSends[0].second, (std::vector<std::uint8_t>{0x1B, 0x40}));
  EXPECT_FALSE(handler->hasPendingTask());
  // Longer than the half second a send waits, so a repeated attempt would show up in the count.
  runFor(std::chrono::milliseconds(600));
  EXPECT_EQ(connector.bluetoothSends.size(), 1u) << "a job is sent once";
}

TEST_F(BluetoothPrinterTest, ANewJobReplacesThePendingOneWhichAnswersFalseAtOnce) {
  auto first = startJob({0x01});
  // 100 ms lies within the first job's send delay, so that job is still pending when the second
  // one arrives.
  runFor(std::chrono::milliseconds(100));
  auto secondStarted = Clock::now();
  auto second = startJob({0x02});
  ASSERT_TRUE(runUntil([&] { return first->answer.has_value(); }));
  EXPECT_FALSE(*first->answer);
  EXPECT_LT(first->at - secondStarted, BluetoothPrinterHandler::kSendDelay) << "answered before the newer job's attempt";
  EXPECT_TRUE(handler->hasPendingTask());

  // The link comes up before the newer job's one attempt: only the newer job goes out.
  connector.bluetoothConnected = true;
  ASSERT_TRUE(runUntil([&] { return second->answer.has_value(); }));
  EXPECT_TRUE(*second->answer);
  ASSERT_EQ(connector.bluetoothSends.size(), 1u);
  EXPECT_EQ(connector.bluetoothSends[0].second, (std::vector<std::uint8_t>{0x02}));
}

TEST_F(BluetoothPrinterTest, AJobThatCannotBeSentAnswersFalseAfterThirtySecondsAndLeavesNothingPending) {
  auto started = Clock::now();
  auto job = startJob({0x03});
  // The answer takes the send delay plus the job timeout in real time, so the 40 second limit has
  // to stay above their sum.
  ASSERT_TRUE(runUntil([&] { return job->answer.has_value(); }, std::chrono::seconds(40)));
  EXPECT_FALSE(*job->answer);
  EXPECT_GE(job->at - started, BluetoothPrinterHandler::kSendDelay + BluetoothPrinterHandler::kJobTimeout);
  EXPECT_FALSE(handler->hasPendingTask());
  EXPECT_TRUE(connector.bluetoothSends.empty());
}

TEST_F(BluetoothPrinterTest, DiscoveryIsCachedFor20SecondsAndTheFirstDeviceOfANameWins) {
  // MTP-II appears at two addresses: the one ending in 01 is kept, the one ending in 03 is
  // dropped, and the order of the rest stays.
  connector.bluetoothDevices = {{"MTP-II", "00:00:00:00:00:01"}, {"Kitchen BT", "00:00:00:00:00:02"},
                                {"MTP-II", "00:00:00:00:00:03"}};
  auto devices = runTask(handler->discovery().getPrintersHardware());
  EXPECT_EQ(devices, (std::vector<BluetoothDevice>{{"MTP-II", "00:00:00:00:00:01"}, {"Kitchen BT", "00:00:00:00:00:02"}}));
  // With the fake's list emptied a new discovery would find nothing, so getting the same devices
  // again proves that they came from the cache.
  connector.bluetoothDevices.clear();
  EXPECT_EQ(runTask(handler->discovery().getPrintersHardware()), devices);
  EXPECT_EQ(connector.discoveries, 1);
  // Passing true goes past the cache although its time has not run out, hence the second
  // discovery.
  EXPECT_TRUE(runTask(handler->discovery().getPrintersHardware(true)).empty());
  EXPECT_EQ(connector.discoveries, 2);
}

TEST_F(BluetoothPrinterTest, ConnectingUsesTheDeviceCachedForTheUuid) {
  connector.bluetoothDevices = {{"MTP-II", "00:00:00:00:00:01"}};
  app::PrinterEntry printer;
  printer.name = "MTP-II";
  printer.type = app::PrinterKind::bluetooth;
  printer.uuid = "5f0c6a4e-9a51-4d1c-8a36-3cbd8a9e0d11";
  // The entry carries a name but no address: the first connect finds the device by a discovery,
  // and the handler remembers it under the uuid.
  EXPECT_TRUE(runTask(handler->connectToPrinter(false, printer)));
  handler->discovery() = app::PosConnectorService();  // no discovery result to fall back on
  connector.bluetoothDevices.clear();
  EXPECT_TRUE(runTask(handler->connectToPrinter(false, printer)));
  EXPECT_EQ(connector.discoveries, 1) << "the second connect needed no discovery";
  // From here the link refuses to connect. The call answers false when its first argument is false
  // and throws when it is true.
  connector.bluetoothConnects = false;
  EXPECT_FALSE(runTask(handler->connectToPrinter(false, printer)));
  EXPECT_THROW(runTask(handler->connectToPrinter(true, printer)), std::runtime_error);
  // Four calls leave three recorded connects, all to the address found by the first discovery.
  EXPECT_EQ(connector.bluetoothConnectAddresses,
            (std::vector<std::string>{"00:00:00:00:00:01", "00:00:00:00:00:01", "00:00:00:00:00:01"}));
}

}  // namespace
}  // namespace vz::testing
