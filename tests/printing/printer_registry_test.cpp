// The printer registry through the page's handlers: listing, uuids that survive restarts, the
// caches, the selection, and each kind's binding step.
#include "app/services/printer_service/printer_service.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/printing/printing_fixture.hpp"
#include "tests/printing/test_images.hpp"

#include <asio/co_spawn.hpp>

#include <fstream>
#include <regex>

namespace vz::testing {
namespace {

// The whole reply as text. An unknown uuid and a network printer that does not answer both end in
// it, so the page cannot tell the two apart.
const std::string kNotFound = R"({"status":404,"message":"Printer not found"})";

class PrinterRegistryTest : public PrintingTest {
 protected:
  // The fakes take their channels before showApp(), so the app comes up with the recording spooler
  // and the fake connector in place.
  void SetUp() override {
    PrintingTest::SetUp();
    installRecordingSpooler();
    installFakeConnector();
    showApp();
  }
  // Gives a JSON string with its quotes, ready to paste into an argument array: an 8 by 8 image
  // with grey value 0 in each pixel.
  std::string pngArgument() { return "\"" + base64Of(greyPng(8, 8, [](int, int) { return 0; })) + "\""; }
};

TEST_F(PrinterRegistryTest, NoPrintersGiveAnEmptyList) {
  EXPECT_EQ(call("printer_list", "[]").json, R"({"status":200,"printers":[]})");
}

TEST_F(PrinterRegistryTest, SpoolerPrintersAreListedInItsOrderWithStableUuids) {
  spoolerPrinters = {"Kitchen", "bar receipts"};
  Value first = reply("printer_list", "[]");
  ASSERT_EQ(first["printers"].size(), 2u);
  // The pattern fixes the version digit 4 and a variant digit of 8, 9, a or b, as random uuids
  // have them.
  const std::regex uuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (std::size_t i = 0; i < 2; ++i) {
    const Value& printer = first["printers"][i];
    std::string uuid = printer["uuid"];
    EXPECT_TRUE(std::regex_match(uuid, uuidV4)) << uuid;
    // Comparing the dumped text, not the parsed value, also fixes the order of the keys and shows
    // that nothing else is in the entry.
    EXPECT_EQ(printer.dump(), R"({"uuid":")" + uuid + R"(","name":")" + spoolerPrinters[i] +
                                  R"(","paper_size":"size_80","status":"","type":"usb"})");
    EXPECT_EQ(preferences_->getString("hardware_printer_" + spoolerPrinters[i]), uuid);
  }
  EXPECT_NE(first["printers"][0]["uuid"], first["printers"][1]["uuid"]);
  EXPECT_EQ(reply("printer_list", "[]"), first);

  // A restart reads the same preferences.
  reopenPreferences();
  EXPECT_EQ(reply("printer_list", "[]"), first);

  // Without its entry a printer gets a new uuid; the other keeps its own.
  runTask(preferences_->remove("hardware_printer_Kitchen"));
  // Nothing is reopened between the removal and this listing, so it also shows that the uuid comes
  // from the preferences and not from a copy kept in memory.
  Value after = reply("printer_list", "[]");
  EXPECT_NE(after["printers"][0]["uuid"], first["printers"][0]["uuid"]);
  EXPECT_EQ(after["printers"][1]["uuid"], first["printers"][1]["uuid"]);
}

TEST_F(PrinterRegistryTest, OverlappingListingsAgreeOnTheUuidOfANewPrinter) {
  spoolerPrinters = {"Kitchen"};
  // Both elements exist before the calls start. The completion handlers write through references
  // to them, which a vector that grew later would leave dangling.
  std::vector<BridgeOutcome> outcomes(2);
  int done = 0;
  // Named strings live until both calls are done, so the test holds whether call() copies its
  // arguments or refers to them.
  const std::string name = "printer_list", arguments = "[]", origin = kPageOrigin;
  for (auto& outcome : outcomes) {
    asio::co_spawn(loop(), page().call(name, arguments, origin),
                   [&](std::exception_ptr, BridgeOutcome o) {
                     outcome = std::move(o);
                     ++done;
                   });
  }
  // The loop runs here with both calls already spawned, so the second can begin while the first
  // still waits for its uuid to be stored.
  ASSERT_TRUE(runUntil([&] { return done == 2; }));
  EXPECT_EQ(outcomes[0].json, outcomes[1].json);
  // Agreeing with each other is not enough: if the stored uuid were a third one, the next listing
  // would contradict both replies.
  EXPECT_EQ(Value::parse(outcomes[0].json)["printers"][0]["uuid"], preferences_->getString("hardware_printer_Kitchen"));
}

TEST_F(PrinterRegistryTest, AnUnknownUuidIsNotFoundBeforeItsImageIsRead) {
  spoolerPrinters = {"Kitchen"};
  // The second argument cannot be decoded, so a handler that read the image before the lookup
  // would end in another reply.
  EXPECT_EQ(call("printer_print_image", R"(["no-such-uuid", "not base64 at all"])").json, kNotFound);
  EXPECT_EQ(call("printer_print_lines", R"(["no-such-uuid", []])").json, kNotFound);
  EXPECT_TRUE(spoolerJobs.empty());
  EXPECT_FALSE(printers().selectedPrinter());
}

TEST_F(PrinterRegistryTest, ABoundUuidStaysBoundAfterItsPrinterLeftTheSpooler) {
  spoolerPrinters = {"Kitchen"};
  std::string uuid = uuidOf("Kitchen");
  EXPECT_EQ(reply("printer_print_image", "[\"" + uuid + "\", " + pngArgument() + "]"), (Value{{"status", 200}}));
  spoolerPrinters.clear();
  // Bound from the cache; the spooler gets the job and decides.
  spoolerAccepts = false;
  EXPECT_EQ(call("printer_print_image", "[\"" + uuid + "\", " + pngArgument() + "]").json,
            R"({"status":500,"message":"Print failed or printer unreachable"})");
  // The recording spooler notes a job before it answers with spoolerAccepts, so the refused job
  // counts as well: one accepted, one refused.
  ASSERT_EQ(spoolerJobs.size(), 2u);
  EXPECT_EQ(spoolerJobs[1].printerName, "Kitchen");
}

TEST_F(PrinterRegistryTest, APrinterAddedLaterIsFoundOnTheFirstLookupOfItsUuid) {
  spoolerPrinters = {"Kitchen"};
  std::string kitchen = uuidOf("Kitchen");
  reply("printer_print_image", "[\"" + kitchen + "\", " + pngArgument() + "]");
  // Bar goes in front of Kitchen, so a printer remembered by its position would now be the wrong
  // one.
  spoolerPrinters = {"Bar", "Kitchen"};
  std::string bar = uuidOf("Bar");
  EXPECT_EQ(reply("printer_print_image", "[\"" + bar + "\", " + pngArgument() + "]"), (Value{{"status", 200}}));
  EXPECT_EQ(spoolerJobs.back().printerName, "Bar");
  EXPECT_EQ(printers().selectedPrinterName(), "Bar");
}

TEST_F(PrinterRegistryTest, ConfiguredNetworkAndBluetoothPrintersFollowTheSpoolersWithTheirKinds) {
  spoolerPrinters = {"Kitchen"};
  // Two entries are unusable, the network printer without an address and the bare 42. They are
  // skipped without failing the listing, which leaves one printer of each kind, three in all.
  setSettings(Value{{"networkPrinters", {{{"name", "Counter"}, {"address", "192.168.1.50"}}, {{"name", "no address"}}}},
                    {"bluetoothPrinters", {{{"name", "MTP-II"}}, 42}}});
  Value list = reply("printer_list", "[]");
  ASSERT_EQ(list["printers"].size(), 3u) << list.dump();
  auto nameAndType = [&](std::size_t i) {
    return list["printers"][i]["name"].get<std::string>() + "/" + list["printers"][i]["type"].get<std::string>();
  };
  EXPECT_EQ(nameAndType(0), "Kitchen/usb");
  EXPECT_EQ(nameAndType(1), "192.168.1.50/network");
  EXPECT_EQ(nameAndType(2), "MTP-II/bluetooth");

  // The network printer's uuid follows its configured name, not its address.
  std::string counter = list["printers"][1]["uuid"];
  // setSettings replaces the earlier settings, so the Bluetooth printer is gone; the network
  // printer still stands at index 1, behind Kitchen.
  setSettings(Value{{"networkPrinters", {{{"name", "Counter"}, {"address", "192.168.1.51"}}}}});
  Value moved = reply("printer_list", "[]");
  EXPECT_EQ(moved["printers"][1]["uuid"], counter);
  EXPECT_EQ(moved["printers"][1]["name"], "192.168.1.51");
}

TEST_F(PrinterRegistryTest, WithoutASpoolerOnlyConfiguredPrintersAreListed) {
  // With no printer configured, the spooler's failure reaches the page as an error. One configured
  // printer, as set below, is enough to turn the same failure into a list.
  spoolerFailure = "SpoolerUnavailable";
  std::string failed = error("printer_list", "[]");
  EXPECT_NE(failed.find("SpoolerUnavailable"), std::string::npos) << failed;

  setSettings(Value{{"networkPrinters", {{{"name", "Counter"}, {"address", "192.168.1.50"}}}}});
  Value list = reply("printer_list", "[]");
  ASSERT_EQ(list["printers"].size(), 1u);
  EXPECT_EQ(list["printers"][0]["type"], "network");

  spoolerFailure = "NoSuchPrinter";  // not a missing spooler: the listing fails
  error("printer_list", "[]");
}

TEST_F(PrinterRegistryTest, DevicePrintersBindWithoutConnectingAndSunmiBindsItsPosition) {
  spoolerPrinters = {"Kitchen"};
  installDevicePrinter("imin");
  std::string imin = uuidOf("iMin built-in printer (simulated)");
  // The built-in printer comes before the spooler's Kitchen.
  EXPECT_EQ(reply("printer_list", "[]")["printers"][0]["type"], "imin");
  EXPECT_EQ(call("cashdrawer", "[]").json, R"({"status":200})");  // nothing bound yet: empty name
  // Binds directly, without a print, so that anything sent to the connector or the device could
  // come from the binding alone.
  ASSERT_TRUE(runTask(printers().findAndBindPrinterByUuid(imin)));
  EXPECT_TRUE(connector.tcpAddresses.empty());
  EXPECT_TRUE(deviceOperations.empty());

  installDevicePrinter("sunmi", "OUT_OF_PAPER");
  std::string sunmi = uuidOf("Sunmi built-in printer (simulated)");
  // Drops what was recorded up to here, so the list below holds just the operations of this one
  // call.
  deviceOperations.clear();
  EXPECT_EQ(call("printer_print_lines", "[\"" + sunmi + "\", []]").json, R"({"status":500,"code":"OUT_OF_PAPER"})");
  // The bind by position goes first and the status question second. The answer OUT_OF_PAPER ends
  // the call there, with no printing operation after it.
  EXPECT_EQ(operationTexts(deviceOperations), (std::vector<std::string>{R"(bindPrinter {"index":0})", "getStatus"}));
  // This one job is the cash drawer's from above; the refused print added none.
  ASSERT_EQ(spoolerJobs.size(), 1u);
  EXPECT_EQ(spoolerJobs[0].printerName, "");
}

TEST_F(PrinterRegistryTest, ANetworkPrinterThatDoesNotAnswerIsNotFoundAndLeavesNothingSelected) {
  setSettings(Value{{"networkPrinters", {{{"name", "Counter"}, {"address", "192.0.2.7"}}}}});
  std::string counter = uuidOf("192.0.2.7");
  // The fake then leaves connectTcp suspended for good, so the call can end only through the
  // service's own time limit. The test really waits for it, at least five seconds.
  connector.tcpNeverAnswers = true;
  auto started = std::chrono::steady_clock::now();
  auto outcome = call("printer_print_image", "[\"" + counter + "\", " + pngArgument() + "]");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(outcome.json, kNotFound);
  // The settings give a bare address; the port 9100 is added on the way to the connector.
  EXPECT_EQ(connector.tcpAddresses, (std::vector<std::string>{"192.0.2.7:9100"}));
  EXPECT_FALSE(printers().selectedPrinter());
  EXPECT_FALSE(printers().selectedPrinterName());

  // The drawer then has no printer name to go to.
  EXPECT_EQ(call("cashdrawer", "[]").json, R"({"status":200})");
  // The drawer's job is the single one, which also shows that the failed print did not fall back
  // to the spooler.
  ASSERT_EQ(spoolerJobs.size(), 1u);
  EXPECT_EQ(spoolerJobs[0].printerName, "");
  EXPECT_EQ(spoolerJobs[0].data, (std::vector<std::uint8_t>{0x1B, 0x70, 0x31, 0x33, 0x30}));
}

}  // namespace
}  // namespace vz::testing
