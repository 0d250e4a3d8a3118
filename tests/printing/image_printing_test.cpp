// "printer_print_image", "printer_print_image_network" and "cashdrawer": replies, failures and
// what each kind of printer is sent.
#include "app/services/printer_service/capability_profile.hpp"
#include "tests/printing/printing_fixture.hpp"
#include "tests/printing/test_images.hpp"
#include "tests/zvt/hex_bytes.hpp"

#include <algorithm>
#include <fstream>

#include <sys/resource.h>

namespace vz::testing {
namespace {

const char* kFeedFeedCut = "1B 64 02 1B 64 02 0A 0A 0A 0A 0A 1D 56 30";
// Compared as text, so the order of the keys and the missing spaces count.
const std::string kPrintFailed = R"({"status":500,"message":"Print failed or printer unreachable"})";

// Every test starts with one spooler printer, "Kitchen", and with a spooler and connector that
// only record. Device printers are added by the tests that need them.
class ImagePrintingTest : public PrintingTest {
 protected:
  void SetUp() override {
    PrintingTest::SetUp();
    installRecordingSpooler();
    installFakeConnector();
    spoolerPrinters = {"Kitchen"};
    showApp();
  }
  std::string printImage(const std::string& uuid, const std::string& base64) {
    // The arguments are joined without escaping, which works because neither a UUID nor base64
    // contains a quote or a backslash. Only the reply is returned; tests that expect an error text
    // use `error()`.
    return call("printer_print_image", "[\"" + uuid + "\", \"" + base64 + "\"]").json;
  }
  // At 30 rows the picture takes two bands of 24.
  std::string smallPng() { return base64Of(greyPng(8, 30, receiptPixel)); }
};

TEST_F(ImagePrintingTest, ASpoolerPrinterGetsTheImageJobUnderItsName) {
  std::string uuid = uuidOf("Kitchen");
  EXPECT_EQ(printImage(uuid, base64Of(greyPng(576, 50, receiptPixel))), R"({"status":200})");
  ASSERT_EQ(spoolerJobs.size(), 1u);
  EXPECT_EQ(spoolerJobs[0].printerName, "Kitchen");
  const auto& job = spoolerJobs[0].data;
  EXPECT_EQ(hexText(std::vector<std::uint8_t>(job.begin(), job.begin() + 16)),
            "1B 64 02 1B 61 31 1C 2E 1B 33 00 1B 2A 21 40 02");
  // Eleven bytes before the bands, three bands of 1734, two for the spacing reset, then 3 for the
  // feed and 8 for the cut: 5226 bytes.
  EXPECT_EQ(job.size(), 11 + 3 * (5 + 576 * 3 + 1) + 2 + 11);
}

TEST_F(ImagePrintingTest, BytesThatAreNoImageGiveTwoFeedsAndTheCut) {
  std::string uuid = uuidOf("Kitchen");
  // The base64 is valid and only its content is no image, so the call succeeds and the paper still
  // moves.
  EXPECT_EQ(printImage(uuid, base64Of({'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'})), R"({"status":200})");
  ASSERT_EQ(spoolerJobs.size(), 1u);
  EXPECT_EQ(hexText(spoolerJobs[0].data), kFeedFeedCut);
}

TEST_F(ImagePrintingTest, ARefusedOrFailedSpoolerJobIs500) {
  std::string uuid = uuidOf("Kitchen");
  spoolerAccepts = false;
  EXPECT_EQ(printImage(uuid, smallPng()), kPrintFailed);
  // Accepting again leaves the failure set on the next line as the only cause. Refusal and failure
  // must give the same reply.
  spoolerAccepts = true;
  spoolerFailure = "NoSuchPrinter";
  EXPECT_EQ(printImage(uuid, smallPng()), kPrintFailed);
}

TEST_F(ImagePrintingTest, BadInputFailsTheCallWithAClearText) {
  std::string uuid = uuidOf("Kitchen");
  struct Case {
    std::string arguments;
    std::string errorStart;
  };
  // Argument numbers and character positions count from 0: the UUID is argument 0, and the space
  // in "iVBO Rw0" is at position 4. That text has eight characters, so it passes the length check
  // that stops the first case. The last two cases fail on the size declared in the header, 1200
  // being wider than the 1023 dots the decoder accepts.
  for (const Case& c : std::vector<Case>{
           {"[\"" + uuid + "\", \"iVBORw0KGgo\"]", "Invalid base64 length 11"},
           {"[\"" + uuid + "\", \"iVBO Rw0\"]", "Invalid base64 character at position 4"},
           {"[\"" + uuid + "\", 42]", "Argument 1 is not text"},
           {"[\"" + uuid + "\"]", "Missing argument 1"},
           {"[\"" + uuid + "\", \"" + base64Of(pngHeaderClaiming(100000, 100000)) + "\"]",
            "Image too large to print: "},
           {"[\"" + uuid + "\", \"" + base64Of(pngHeaderClaiming(1200, 100)) + "\"]",
            "Image too large to print: 1200 x 100 pixels"}}) {
    std::string text = error("printer_print_image", c.arguments);
    EXPECT_EQ(text.rfind(c.errorStart, 0), 0u) << text;
  }
  // None of the cases may leave a job behind, not even a feed and cut.
  EXPECT_TRUE(spoolerJobs.empty());
}

TEST_F(ImagePrintingTest, AMissingProfileFailsTheJobNamingTheFile) {
  std::string uuid = uuidOf("Kitchen");
  // Nothing in this test creates the file, so loading the profile has to fail.
  auto missing = dataDir() / "printer_profiles" / "default.json";
  app::CapabilityProfile::overrideDefaultPath(missing);
  std::string text = error("printer_print_image", "[\"" + uuid + "\", \"" + smallPng() + "\"]");
  EXPECT_NE(text.find(missing.string()), std::string::npos) << text;
  // The drawer pulse is generated from the same profile, so it fails for the same reason.
  EXPECT_NE(error("cashdrawer", "[]").find(missing.string()), std::string::npos);
  EXPECT_TRUE(spoolerJobs.empty());
}

TEST_F(ImagePrintingTest, AnIminPrinterGetsTheFileItselfAndAnswersAfterTwoSeconds) {
  installDevicePrinter("imin");
  std::string uuid = uuidOf("iMin built-in printer (simulated)");
  // Taken after the printer lookup, so only the print call is timed, and on a clock that
  // adjustments of the system time do not move.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(printImage(uuid, base64Of({1, 2, 3})), R"({"status":200})");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  // Three bytes that are no image come through unchanged, with a feed of 80 before them and one of
  // 200 before the cut.
  EXPECT_EQ(operationTexts(deviceOperations),
            (std::vector<std::string>{R"(printAndFeedPaper {"height":80})", R"(printSingleBitmap {"bitmap":"01 02 03"})",
                                      R"(printAndFeedPaper {"height":200})", "fullCut"}));
  EXPECT_TRUE(spoolerJobs.empty());
}

TEST_F(ImagePrintingTest, ACiontekPrinterGetsTheFileItself) {
  installDevicePrinter("ciontek");
  std::string uuid = uuidOf("Ciontek built-in printer (simulated)");
  EXPECT_EQ(printImage(uuid, base64Of({0xFF, 0xD8, 0xFF})), R"({"status":200})");
  // A single operation: this printer is sent no separate feed or cut.
  EXPECT_EQ(operationTexts(deviceOperations), (std::vector<std::string>{R"(print {"image":"FF D8 FF"})"}));
}

TEST_F(ImagePrintingTest, ASunmiPrinterPrintsInItsTransactionBufferWhenReady) {
  installDevicePrinter("sunmi");
  std::string uuid = uuidOf("Sunmi built-in printer (simulated)");
  // Drops whatever the lookup above recorded, so that the list starts with the print call.
  deviceOperations.clear();
  EXPECT_EQ(printImage(uuid, base64Of({0x89, 0x50})), R"({"status":200})");
  // The status is asked before anything is printed, and the cut belongs to the buffered part,
  // ahead of the exit.
  EXPECT_EQ(operationTexts(deviceOperations),
            (std::vector<std::string>{R"(bindPrinter {"index":0})", "getStatus", "initPrinter",
                                      R"(enterPrinterBuffer {"clear":true})", R"(printImage {"bitmap":"89 50"})",
                                      "cutPaper", R"(exitPrinterBuffer {"clear":true})"}));

  installDevicePrinter("sunmi", "OUT_OF_PAPER");
  deviceOperations.clear();
  EXPECT_EQ(printImage(uuid, base64Of({0x89, 0x50})), R"({"status":500,"code":"OUT_OF_PAPER"})");
  // A printer that is not ready is left alone after the status: no initialisation and no open
  // buffer.
  EXPECT_EQ(operationTexts(deviceOperations), (std::vector<std::string>{R"(bindPrinter {"index":0})", "getStatus"}));
}

TEST_F(ImagePrintingTest, ABluetoothPrinterThatDiscoveryDoesNotFindFailsTheCall) {
  setSettings(Value{{"bluetoothPrinters", {{{"name", "MTP-II"}}}}});
  std::string uuid = uuidOf("MTP-II");
  // The configured name is enough for the printer to be listed and get a UUID. The device address
  // is only looked up through discovery when printing.
  connector.bluetoothDevices = {{"Other printer", "00:11:22:33:44:55"}};
  EXPECT_EQ(error("printer_print_image", "[\"" + uuid + "\", \"" + smallPng() + "\"]"),
            "No matching device found for printer MTP-II");
}

TEST_F(ImagePrintingTest, ABluetoothPrinterGetsTheEscPosJobOverItsLink) {
  setSettings(Value{{"bluetoothPrinters", {{{"name", "MTP-II"}}}}});
  std::string uuid = uuidOf("MTP-II");
  // Two devices share the name; the first one found is used and the second is never contacted.
  connector.bluetoothDevices = {{"MTP-II", "00:11:22:33:44:55"}, {"MTP-II", "66:77:88:99:AA:BB"}};
  EXPECT_EQ(printImage(uuid, base64Of({'x'})), R"({"status":200})");
  EXPECT_EQ(connector.bluetoothConnectAddresses, (std::vector<std::string>{"00:11:22:33:44:55"}));
  ASSERT_EQ(connector.bluetoothSends.size(), 1u);
  EXPECT_EQ(hexText(connector.bluetoothSends[0].second), kFeedFeedCut);
}

TEST_F(ImagePrintingTest, TheNetworkHandlerConnectsToPort9100AndSendsTheJob) {
  EXPECT_EQ(call("printer_print_image_network", "[\"192.168.1.50\", \"" + base64Of({'x'}) + "\"]").json,
            R"({"status":200})");
  // The caller gives only the address; the port is added by the handler.
  EXPECT_EQ(connector.tcpAddresses, (std::vector<std::string>{"192.168.1.50:9100"}));
  ASSERT_EQ(connector.tcpSends.size(), 1u);
  EXPECT_EQ(hexText(connector.tcpSends[0]), kFeedFeedCut);
}

TEST_F(ImagePrintingTest, JobsToOneNetworkPrinterTakeTurnsEachOnItsOwnConnection) {
  // Each entry stays empty until its call has finished, so all three calls are under way before
  // any result is looked at.
  std::vector<std::shared_ptr<std::optional<BridgeOutcome>>> calls;
  for (const char* address : {"192.168.1.50", "192.168.1.50", "192.168.1.51"}) {
    calls.push_back(startCall("printer_print_image_network", std::string("[\"") + address + "\", \"" + smallPng() + "\"]"));
  }
  ASSERT_TRUE(runUntil([&] { return calls[0]->has_value() && calls[1]->has_value() && calls[2]->has_value(); }));
  for (const auto& outcome : calls) EXPECT_EQ((*outcome)->json, R"({"status":200})");
  // Each job sent over the connection it opened itself; the second job to .50 connected only once
  // the first had been sent.
  const auto& log = connector.tcpCalls;
  // Three connects and three sends.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0], "connect 192.168.1.50:9100");
  std::vector<std::size_t> connectsTo50;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i] == "connect 192.168.1.50:9100") connectsTo50.push_back(i);
  }
  ASSERT_EQ(connectsTo50.size(), 2u);
  // If there is no "send 1", the index equals the log size of 6 and the comparison below fails as
  // well.
  auto firstSend = std::find(log.begin(), log.end(), "send 1") - log.begin();
  EXPECT_LT(firstSend, static_cast<long>(connectsTo50[1])) << ::testing::PrintToString(log);
  EXPECT_EQ(std::count(log.begin(), log.end(), "connect 192.168.1.51:9100"), 1);
  // The order of these two is left open, because the printer at .51 does not wait for the one at
  // .50.
  for (const char* send : {"send 2", "send 3"}) EXPECT_EQ(std::count(log.begin(), log.end(), send), 1) << send;
}

TEST_F(ImagePrintingTest, AnInflationBombIsRefusedOffTheLoopWithinItsMemory) {
  std::string uuid = uuidOf("Kitchen");
  // 1 << 30 is 1 GiB. The encoded file is built before the first measurement, so its own memory is
  // not counted as growth.
  std::string bomb = base64Of(inflationBombPng(1, 1, std::uint64_t{1} << 30));
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  auto refused = startCall("printer_print_image", "[\"" + uuid + "\", \"" + bomb + "\"]");
  // Started while the refused call may still be at work; its answer shows that decoding does not
  // block other calls.
  auto listed = startCall("printer_list", "[]");
  ASSERT_TRUE(runUntil([&] { return refused->has_value() && listed->has_value(); }));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ((*refused)->error, "Image refused: its PNG data unpacks to more than the 1 x 1 pixels it declares need");
  EXPECT_EQ(Value::parse((*listed)->json).at("status"), 200) << "the loop kept answering";
  EXPECT_TRUE(spoolerJobs.empty()) << "no paper fed for a refused image";
  // `ru_maxrss` is the highest use so far, counted in KiB on Linux, and never falls. The
  // difference is therefore how far the peak rose: at most 64 MiB is allowed, against the 1 GiB a
  // full unpacking would need.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "peak memory grew by more than 64 MiB (KiB)";
}

TEST_F(ImagePrintingTest, TheCashDrawerPulseGoesToTheBoundPrintersSpoolerQueue) {
  std::string uuid = uuidOf("Kitchen");
  // The drawer call names no printer, so one has to be bound first, and printing does that. The
  // print job is then cleared to leave only the pulse.
  printImage(uuid, smallPng());
  spoolerJobs.clear();
  EXPECT_EQ(call("cashdrawer", "[]").json, R"({"status":200})");
  ASSERT_EQ(spoolerJobs.size(), 1u);
  EXPECT_EQ(spoolerJobs[0].printerName, "Kitchen");
  EXPECT_EQ(hexText(spoolerJobs[0].data), "1B 70 31 33 30");
  // A pulse the spooler refuses leaves the drawer shut: the call fails, as it does for a failing
  // spooler.
  spoolerAccepts = false;
  // Here a refusal is an error of the call, whereas a refused image job is a normal reply with
  // status 500.
  EXPECT_EQ(error("cashdrawer", "[]"), "The cash drawer did not open: the spooler refused the pulse for printer \"Kitchen\"");
  spoolerFailure = "SpoolerUnavailable";
  // The spooler is still set to refuse, but its failure takes precedence and its own text is
  // passed on.
  EXPECT_NE(error("cashdrawer", "[]").find("SpoolerUnavailable"), std::string::npos);
}

}  // namespace
}  // namespace vz::testing
