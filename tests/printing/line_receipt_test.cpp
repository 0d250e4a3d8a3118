// "printer_print_lines" and "hardware_test" on the simulated Sunmi printer service: the exact
// operations the service receives.
#include "app/services/printer_service/printer_service.hpp"
#include "app/services/printer_service/network_asset_loader.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/printing/printing_fixture.hpp"

namespace vz::testing {
namespace {

using Ops = std::vector<std::string>;

class LineReceiptTest : public PrintingTest {
 protected:
  void SetUp() override {
    // The order counts: fakes and the printer list are in place before the app is shown, and the
    // uuid is asked for last because it comes from that list.
    PrintingTest::SetUp();
    installRecordingSpooler();
    spoolerPrinters = {"Kitchen"};
    installDevicePrinter("sunmi");
    showApp();
    kitchen = uuidOf("Kitchen");
  }
  // The operations after the status check, for a receipt of `lines` (JSON) on the Kitchen printer.
  BridgeOutcome printLines(const std::string& lines) {
    // The record keeps growing across calls, so it is emptied here and each test sees the
    // operations of its own receipt. `lines` goes in as raw JSON, which lets a test pass something
    // that is no list.
    deviceOperations.clear();
    return call("printer_print_lines", "[\"" + kitchen + "\", " + lines + "]");
  }
  Ops operations() const { return operationTexts(deviceOperations); }
  std::string kitchen;
};

// These are the full recorded texts, name and arguments, and are compared letter by letter.
const char* kBoldOff = R"(setBold {"bold":false,"raw":"1B 45 00"})";
const char* kBoldOn = R"(setBold {"bold":true,"raw":"1B 45 01"})";
const char* kLeft = R"(setAlignment {"alignment":0})";
const char* kCentre = R"(setAlignment {"alignment":1})";
const char* kRight = R"(setAlignment {"alignment":2})";

TEST_F(LineReceiptTest, AnEmptyReceiptIsOnlyTheCut) {
  auto outcome = printLines("[]");
  // A printed receipt answers a bare null, not the status object that image printing gives.
  EXPECT_EQ(outcome.json, "null");
  // Even without lines the buffer is entered, and the cut comes before the buffer is left.
  EXPECT_EQ(operations(), (Ops{"getStatus", "initPrinter", R"(enterPrinterBuffer {"clear":true})", "cutPaper",
                               R"(exitPrinterBuffer {"clear":true})"}));
}

TEST_F(LineReceiptTest, EveryLineTypeWithBoldAlignmentAndSizes) {
  // Covers the lenient side of the format: size as number or as digits in a string, bold as the
  // strings "true" and "false", null treated like a field that is absent, and an alignment in
  // capitals.
  auto outcome = printLines(R"([
    {"type": "text", "content": "Cafe Ostrel"},
    {"type": "text", "content": "Total 12.50", "bold": "true", "align": "right", "size": "2"},
    {"type": "text", "content": "Thanks", "bold": "false", "align": "center", "size": 2},
    {"type": "space"},
    {"type": "divider", "align": "CENTER"},
    {"type": "qr_code", "content": "https://shop.example/r/1", "size": 4, "align": "center"},
    {"type": "barcode", "content": "123", "bold": "true", "align": "left"},
    {"type": "text", "content": null, "align": null, "bold": null, "size": null}
  ])");
  EXPECT_EQ(outcome.json, "null") << outcome.error;
  // Each line first sets bold and goes back to left, so nothing carries over from the line before;
  // centre or right follows as a second alignment. "CENTER" in capitals matches neither and stays
  // left. Font size is sent for text lines alone, while a QR code takes its size as moduleSize.
  // The barcode line yields its bold and alignment but no print operation, and the all-null text
  // prints an empty line at size 1.
  EXPECT_EQ(operations(),
            (Ops{"getStatus", "initPrinter", R"(enterPrinterBuffer {"clear":true})",
                 kBoldOff, kLeft, R"(setFontSize {"size":1})", R"(printText {"text":"Cafe Ostrel\n"})",
                 kBoldOn, kLeft, kRight, R"(setFontSize {"size":2})", R"(printText {"text":"Total 12.50\n"})",
                 kBoldOff, kLeft, kCentre, R"(setFontSize {"size":2})", R"(printText {"text":"Thanks\n"})",
                 kBoldOff, kLeft, R"(lineWrap {"lines":1})",
                 kBoldOff, kLeft, "printDivider",
                 kBoldOff, kLeft, kCentre,
                 R"(printQRCode {"data":"https://shop.example/r/1","moduleSize":4,"errorLevel":3})",
                 kBoldOn, kLeft,
                 kBoldOff, kLeft, R"(setFontSize {"size":1})", R"(printText {"text":"\n"})",
                 "cutPaper", R"(exitPrinterBuffer {"clear":true})"}));
}

TEST_F(LineReceiptTest, AMalformedLineFailsTheCallAfterTheLinesBeforeIt) {
  struct Case {
    std::string badLine;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"type": "text", "bold": "yes"})", R"(Invalid boolean: "yes")"},
           {R"({"type": "text", "bold": true})", "Invalid boolean: true"},
           {R"({"type": "text", "size": "big"})", R"(Line 2: "size" is not a whole number: "big")"},
           {R"({"type": "text", "size": 1.5})", R"(Line 2: "size" is not a whole number: 1.5)"},
           {R"({"content": "x"})", "Line 2: \"type\" is missing"},
           {R"({"type": 3})", "Line 2: \"type\" is not text"},
           {R"({"type": "text", "align": 1})", "Line 2: \"align\" is not text"},
           {R"("text")", "Line 2: not an object"}}) {
    // A valid space line goes first, to show that lines are printed as they are read and not
    // checked as a whole beforehand.
    auto outcome = printLines(R"([{"type": "space"}, )" + c.badLine + "]");
    EXPECT_FALSE(outcome.ok) << c.badLine;
    EXPECT_EQ(outcome.error, c.error) << c.badLine;
    // Nothing of the bad line reaches the printer, not even its bold or alignment: its fields are
    // read before its first operation is sent.
    EXPECT_EQ(operations(), (Ops{"getStatus", "initPrinter", R"(enterPrinterBuffer {"clear":true})", kBoldOff, kLeft,
                                 R"(lineWrap {"lines":1})"}))
        << c.badLine << ": no cut, the buffer stays entered";
  }
  // Arguments count from 0, the printer's uuid being number 0, so the lines are argument 1.
  EXPECT_EQ(printLines(R"("not a list")").error, "Argument 1 is not a list of lines");
}

TEST_F(LineReceiptTest, AStatusOtherThanReadyIs500WithTheStatusAsCode) {
  // Takes the place of the ready printer from SetUp.
  installDevicePrinter("sunmi", "OUT_OF_PAPER");
  auto outcome = printLines(R"([{"type": "text", "content": "x"}])");
  EXPECT_EQ(outcome.json, R"({"status":500,"code":"OUT_OF_PAPER"})");
  // The status is asked before the buffer is entered, so a printer that is not ready gets no
  // operation that would need undoing.
  EXPECT_EQ(operations(), (Ops{"getStatus"}));
}

TEST_F(LineReceiptTest, WithoutASunmiServiceTheCallFailsAfterBinding) {
  // An empty handler takes the service off its channel, so the first call to it, getStatus, finds
  // no implementation.
  channels().setMethodHandler("sunmi_printer", {});
  auto outcome = printLines("[]");
  EXPECT_EQ(outcome.error, "MissingImplementation(No implementation found for method getStatus on channel sunmi_printer)");
  // Binding comes before the status question, so the selection stays on Kitchen although the call
  // failed.
  EXPECT_EQ(printers().selectedPrinterName(), "Kitchen");
}

TEST_F(LineReceiptTest, ANetworkPrinterIsSelectedForTheLinesButNeverConnectedTo) {
  installFakeConnector();
  setSettings(Value{{"networkPrinters", {{{"name", "Counter"}, {"address", "192.168.1.50"}}}}});
  std::string counter = uuidOf("192.168.1.50");
  // This call bypasses printLines, which is tied to the Kitchen uuid, so the record is emptied by
  // hand.
  deviceOperations.clear();
  EXPECT_EQ(call("printer_print_lines", "[\"" + counter + "\", []]").json, "null");
  // Selecting by uuid changes the selected name alone here; the lines still go to the built-in
  // printer service, as the getStatus below shows.
  EXPECT_TRUE(connector.tcpCalls.empty()) << ::testing::PrintToString(connector.tcpCalls);
  EXPECT_TRUE(connector.tcpCloses.empty());
  EXPECT_EQ(printers().selectedPrinterName(), "192.168.1.50");
  EXPECT_EQ(operations().front(), "getStatus");
}

TEST_F(LineReceiptTest, TheHardwareTestPrintsItsFourLinesAndNamesTheDisplays) {
  deviceOperations.clear();
  Value answer = reply("hardware_test", "[]");
  // Unlike a receipt, this run asks for no status, and it cuts after leaving the buffer instead of
  // before. Bold is switched on for the last text and not off again.
  EXPECT_EQ(operations(),
            (Ops{"initPrinter", R"(enterPrinterBuffer {"clear":true})",
                 kLeft, R"(printText {"text":"Hardware Test\n"})",
                 kCentre, R"(printText {"text":"Mitte\n"})",
                 kRight, R"(printText {"text":"Rechts\n"})",
                 kBoldOn, R"(printText {"text":"Fett geschrieben\n"})",
                 R"(lineWrap {"lines":2})", R"(exitPrinterBuffer {"clear":true})", "cutPaper"}));
  EXPECT_EQ(answer.dump(), R"({"status":200,"displays":["Built-in"]})");

  // A display list of null counts as no displays: the answer stays 200 with an empty array.
  displays_.listAnswer = Value("null");
  EXPECT_EQ(reply("hardware_test", "[]").dump(), R"({"status":200,"displays":[]})");
}

TEST_F(LineReceiptTest, TheHardwareTestFailsBeforeTheDisplaysWithoutAPrinterService) {
  channels().setMethodHandler("sunmi_printer", {});
  // The printer comes first and its failure ends the call, so no display list is returned. The
  // method named is initPrinter, since there is no status check in front of it.
  EXPECT_EQ(error("hardware_test", "[]"),
            "MissingImplementation(No implementation found for method initPrinter on channel sunmi_printer)");
}

// Image lines fetched from a local HTTP and HTTPS server (its own authority, trusted by this test
// only).
class ImageLineTest : public LineReceiptTest {
 protected:
  static void SetUpTestSuite() {
    // The server is given this directory's path, so the directory is made first and, in
    // TearDownTestSuite, removed last.
    dir_ = std::make_unique<ScratchDir>("vz-image-lines");
    server_ = std::make_unique<HttpTestServer>(dir_->path());
  }
  static void TearDownTestSuite() {
    server_.reset();
    dir_.reset();
  }
  void SetUp() override {
    LineReceiptTest::SetUp();
    // The server's certificate comes from its own authority, so without this the https addresses
    // would be refused.
    app::NetworkAssetLoader::trustAuthorityForTests(server_->caFile());
  }
  void TearDown() override {
    // The trust is held by the loader and not by the fixture, so it must be taken back or it would
    // last into other tests.
    app::NetworkAssetLoader::trustAuthorityForTests({});
    LineReceiptTest::TearDown();
  }
  static std::unique_ptr<ScratchDir> dir_;
  static std::unique_ptr<HttpTestServer> server_;
};
std::unique_ptr<ScratchDir> ImageLineTest::dir_;
std::unique_ptr<HttpTestServer> ImageLineTest::server_;

TEST_F(ImageLineTest, AnImageLinePrintsTheBytesTheServerSent) {
  auto outcome = printLines(R"([{"type": "image", "content": ")" + server_->httpsUrl("/ok") + R"(", "align": "center"}])");
  EXPECT_EQ(outcome.json, "null") << outcome.error;
  // The bytes are the ASCII for "hello", which is no picture: the line hands the body to the
  // printer service as received, without decoding it. Alignment is sent ahead of the image.
  EXPECT_EQ(operations(), (Ops{"getStatus", "initPrinter", R"(enterPrinterBuffer {"clear":true})", kBoldOff, kLeft,
                               kCentre, R"(printImage {"bitmap":"68 65 6C 6C 6F"})", "cutPaper",
                               R"(exitPrinterBuffer {"clear":true})"}));
  auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  // The server is shared by the suite and may have served other tests, so the last request is the
  // one that belongs here.
  EXPECT_EQ(requests.back()["method"], "GET");
  EXPECT_EQ(requests.back()["path"], "/ok");
}

TEST_F(ImageLineTest, AnImageThatIsNotThereFailsTheCallAfterTheLinesBeforeIt) {
  // Messages name scheme, host and port but leave out the path, so this is as much of the address
  // as may appear.
  std::string origin = "https://127.0.0.1:" + std::to_string(server_->httpsPort());
  struct Case {
    std::string url;
    std::string error;
  };
  // Two cases reach the server and fail by status, one over https and one over http. The other
  // two, a relative path and a file address, are turned down for their form, and their message
  // does not repeat the address.
  for (const Case& c : std::vector<Case>{
           {server_->httpsUrl("/missing"),
            "Cannot load the image of a receipt line from " + origin + ": HTTP status 404"},
           {server_->httpUrl("/fail/now"), "Cannot load the image of a receipt line from http://127.0.0.1:" +
                                               std::to_string(server_->httpPort()) + ": HTTP status 500"},
           {"/images/logo.png", "Cannot load the image of a receipt line: the address is not an absolute http or https address"},
           {"file:///etc/passwd", "Cannot load the image of a receipt line: the address is not an absolute http or https address"}}) {
    auto outcome = printLines(R"([{"type": "text", "content": "Before"}, {"type": "image", "content": ")" + c.url +
                              R"("}, {"type": "text", "content": "After"}])");
    EXPECT_EQ(outcome.error, c.error) << c.url;
    // The image line's bold and alignment have already gone out when loading fails, unlike a
    // malformed line, which sends nothing. "After" is not printed, and neither the cut nor the
    // leaving of the buffer follows.
    EXPECT_EQ(operations(), (Ops{"getStatus", "initPrinter", R"(enterPrinterBuffer {"clear":true})", kBoldOff, kLeft,
                                 R"(setFontSize {"size":1})", R"(printText {"text":"Before\n"})", kBoldOff, kLeft}))
        << c.url;
  }
}

}  // namespace
}  // namespace vz::testing
