// Printing through a real CUPS scheduler (a private one) to raw queues whose printers are loopback
// listeners, and to network printers on port 9100, with the real spooler and connector
// components: the bytes that arrive are what a receipt printer would get.
#include "app/services/printer_service/printer_service.hpp"
#include "components/pos_connector/pos_connector_component.hpp"
#include "components/spooler/linux/cups_spooler.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/printing/printing_fixture.hpp"
#include "tests/printing/private_cupsd.hpp"
#include "tests/printing/raw_listener.hpp"
#include "tests/printing/test_images.hpp"
#include "tests/zvt/hex_bytes.hpp"

#include <cstdlib>
#include <memory>
#include <random>

namespace vz::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Written in the form hexText gives, upper-case pairs parted by single spaces, because the tests
// compare the text and not the bytes. It stands for 14 bytes: two feeds of 3, five line feeds and
// a cut of 3.
const char* kFeedFeedCut = "1B 64 02 1B 64 02 0A 0A 0A 0A 0A 1D 56 30";
const std::string kPrintFailed = R"({"status":500,"message":"Print failed or printer unreachable"})";

// What the printer must receive for an image: checked piece by piece against the command table,
// band by band against the picture.
void expectImageJob(const Bytes& job, int width, int bands, const std::string& context) {
  // A band is 5 header bytes, 3 bytes (24 dots) for each column and a closing line feed. A width
  // of 576 gives 5 + 1728 + 1 = 1734, so a job of three bands is 11 + 5202 + 13 = 5226 bytes.
  const std::size_t band = 5 + 3 * static_cast<std::size_t>(width) + 1;
  // The iterator arithmetic below relies on this size, so a mismatch must leave the helper here.
  // ASSERT returns from this function alone; the calling test goes on.
  ASSERT_EQ(job.size(), 11 + bands * band + 2 + 11) << context;
  EXPECT_EQ(hexText(Bytes(job.begin(), job.begin() + 11)), "1B 64 02 1B 61 31 1C 2E 1B 33 00") << context;
  // The width goes low byte first: 576 is 0x0240 and is sent as 40 02.
  const std::string header = "1B 2A 21 " + hexText(Bytes{static_cast<std::uint8_t>(width & 0xFF),
                                                          static_cast<std::uint8_t>(width >> 8)});
  for (int b = 0; b < bands; ++b) {
    // Bands follow the 11 opening bytes without a gap, so with 1734 bytes each the third one
    // starts at 11 + 3468 = 3479.
    auto start = job.begin() + 11 + static_cast<long>(b * band);
    EXPECT_EQ(hexText(Bytes(start, start + 5)), header) << context << " band " << b;
    EXPECT_EQ(*(start + static_cast<long>(band) - 1), 0x0A) << context << " band " << b;
  }
  // The last 13 bytes are the 2 after the final band plus the 11 of feed and cut, the same two
  // groups the size check adds up.
  EXPECT_EQ(hexText(Bytes(job.end() - 13, job.end())), "1B 32 1B 64 02 0A 0A 0A 0A 0A 1D 56 30") << context;
}

// One scheduler for the whole suite; every test adds its own queues and removes them again.
class CupsPrintingTest : public PrintingTest {
 protected:
  static void SetUpTestSuite() {
    // The scheduler has to exist before its socket path can go into the environment. CUPS_SERVER
    // is process-wide, so a test that changes it must put this path back for the tests after it.
    cupsd_ = std::make_unique<PrivateCupsd>();
    ::setenv("CUPS_SERVER", cupsd_->socketPath().c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("CUPS_SERVER");
    // Reset here and not left to static destruction, so the scheduler ends with the suite, after
    // the variable stopped pointing at it.
    cupsd_.reset();
  }
  void SetUp() override {
    PrintingTest::SetUp();
    // Real spooler and connector go in after the base fixture is set up and before the app is
    // shown. Bluetooth gets a link that is unavailable, so no test depends on the machine's
    // adapter.
    components::CupsSpooler::registerComponent();
    components::PosConnectorComponent::registerComponent(components::unavailableBluetoothLink("none in tests"));
    showApp();
  }
  void TearDown() override {
    // The scheduler outlives the test, so a queue left behind would turn up in the next test's
    // listing. A test that removes a queue itself must also take it out of queues_.
    for (const auto& name : queues_) cupsd_->removeQueue(name);
    PrintingTest::TearDown();
  }
  void addQueue(const std::string& name, const RawListener& printer) {
    cupsd_->addRawQueue(name, printer.deviceUri());
    // Noted after the scheduler accepted it: if adding throws, TearDown has no queue to remove
    // that was not created.
    queues_.push_back(name);
  }
  std::string printImage(const std::string& uuid, const Bytes& file) {
    // The arguments are joined into JSON without escaping, which holds for uuids and base64 text.
    // What comes back is the json part of the outcome; an error text is dropped.
    return call("printer_print_image", "[\"" + uuid + "\", \"" + base64Of(file) + "\"]").json;
  }
  Bytes onlyJob(RawListener& printer) {
    // A job passes through the scheduler before it reaches the listener, so it has to be waited
    // for. On a timeout the scheduler's own log explains the failure.
    EXPECT_TRUE(printer.waitForJobs(1)) << cupsd_->errorLog();
    auto jobs = printer.jobs();
    EXPECT_EQ(jobs.size(), 1u);
    // Neither check above ends the helper, so an empty job is handed back when none arrived, and
    // the caller's comparison fails instead of reading past the end.
    return jobs.empty() ? Bytes{} : jobs[0];
  }

  static std::unique_ptr<PrivateCupsd> cupsd_;
  std::vector<std::string> queues_;
};
std::unique_ptr<PrivateCupsd> CupsPrintingTest::cupsd_;

TEST_F(CupsPrintingTest, QueuesAreListedInTheSchedulersOrder) {
  RawListener printer;
  // Added as beta, Alpha, gamma_receipts but expected with Alpha first, so a listing in order of
  // creation would fail. One listener serves all three queues, as nothing is printed.
  addQueue("beta", printer);
  addQueue("Alpha", printer);
  addQueue("gamma_receipts", printer);
  Value list = reply("printer_list", "[]");
  std::vector<std::string> names;
  for (const auto& p : list["printers"]) names.push_back(p["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma_receipts"}));
}

TEST_F(CupsPrintingTest, AnImageOf576x50ArrivesAsThreeBands) {
  RawListener printer;
  addQueue("Receipts", printer);
  // 50 rows at 24 a band make 24 + 24 + 2, hence three bands with the last one mostly padding.
  Bytes png = greyPng(576, 50, receiptPixel);
  EXPECT_EQ(printImage(uuidOf("Receipts"), png), R"({"status":200})");
  Bytes job = onlyJob(printer);
  expectImageJob(job, 576, 3, "576 x 50");
  // Equality with the job built directly from the same file shows that the raw queue neither adds
  // nor changes a byte.
  EXPECT_EQ(job, app::ImageJobs::escPosImageJob(png));
}

TEST_F(CupsPrintingTest, AnImageOf48RowsEndsWithABlankBand) {
  RawListener printer;
  addQueue("Receipts", printer);
  // 48 rows fill exactly two bands of 24, yet three are expected: a height that is a multiple of
  // 24 still gets one more band. Every pixel is 0, which is black and must come out as set dots.
  EXPECT_EQ(printImage(uuidOf("Receipts"), greyPng(100, 48, [](int, int) { return 0; })), R"({"status":200})");
  Bytes job = onlyJob(printer);
  expectImageJob(job, 100, 3, "100 x 48");
  const std::size_t band = 5 + 300 + 1;
  for (int b = 0; b < 3; ++b) {
    // Skips the 11 opening bytes, the bands before and this band's 5 header bytes. With 306 bytes
    // a band the column data start at 16, 322 and 628.
    auto data = job.begin() + 11 + static_cast<long>(b * band) + 5;
    bool allBlack = std::all_of(data, data + 300, [](std::uint8_t v) { return v == 0xFF; });
    bool blank = std::all_of(data, data + 300, [](std::uint8_t v) { return v == 0x00; });
    // Bands 0 and 1 hold the picture and must be all 0xFF; band 2 lies below it and must be all
    // zero.
    EXPECT_TRUE(b < 2 ? allBlack : blank) << "band " << b;
  }
}

TEST_F(CupsPrintingTest, BytesThatAreNoImageArriveAsFeedFeedCut) {
  RawListener printer;
  addQueue("Receipts", printer);
  // Undecodable bytes are no error to the page: the answer is still 200 and the paper is fed and
  // cut without a picture.
  EXPECT_EQ(printImage(uuidOf("Receipts"), Bytes{'%', 'P', 'D', 'F'}), R"({"status":200})");
  EXPECT_EQ(hexText(onlyJob(printer)), kFeedFeedCut);
}

TEST_F(CupsPrintingTest, TheDrawerPulseArrivesAsItsFiveBytes) {
  RawListener printer;
  addQueue("Receipts", printer);
  // The drawer call takes no printer, it goes to the one bound last, so a print has to bind
  // Receipts first. Waiting for that job makes the pulse the second entry in jobs().
  printImage(uuidOf("Receipts"), Bytes{'x'});
  ASSERT_TRUE(printer.waitForJobs(1));
  EXPECT_EQ(call("cashdrawer", "[]").json, R"({"status":200})");
  ASSERT_TRUE(printer.waitForJobs(2)) << cupsd_->errorLog();
  EXPECT_EQ(hexText(printer.jobs()[1]), "1B 70 31 33 30");
}

TEST_F(CupsPrintingTest, AQueueThatWentAwayFailsTheJobAndTheDrawerNamesIt) {
  RawListener printer;
  addQueue("Receipts", printer);
  std::string uuid = uuidOf("Receipts");
  EXPECT_EQ(printImage(uuid, Bytes{'x'}), R"({"status":200})");  // bound: the uuid is cached now
  cupsd_->removeQueue("Receipts");
  // TearDown would otherwise remove the queue a second time.
  queues_.clear();
  EXPECT_EQ(printImage(uuid, Bytes{'x'}), kPrintFailed);
  // The same lost queue shows in two ways: the print answers with a general 500, while the drawer
  // call fails with an exception that carries the queue's name.
  EXPECT_EQ(error("cashdrawer", "[]"),
            "PlatformException(NoSuchPrinter, CUPS has no printer named \"Receipts\", null, null)");
  // Nothing bound at all: the drawer has no name to go to.
  root_.reset();
  // A fresh app starts without a selected printer, so the drawer fails before any queue is looked
  // up.
  showApp();
  EXPECT_EQ(error("cashdrawer", "[]"), "PlatformException(NoSuchPrinter, No printer name given, null, null)");
}

TEST_F(CupsPrintingTest, WithoutASchedulerTheListingFailsClearly) {
  ::setenv("CUPS_SERVER", (dataDir() / "no-cupsd.sock").c_str(), 1);
  // The text is kept and the suite's socket restored before anything is checked, so a failed
  // expectation cannot leave later tests without their scheduler.
  std::string text = error("printer_list", "[]");
  ::setenv("CUPS_SERVER", cupsd_->socketPath().c_str(), 1);
  // rfind with position 0 tests for a prefix; the rest of the message holds a path that differs
  // from run to run.
  EXPECT_EQ(text.rfind("PlatformException(SpoolerUnavailable, Cannot reach the CUPS scheduler at ", 0), 0u) << text;
}

// What a network printer receives: the status question (DLE EOT 4, DLE EOT 2), which a listener
// leaves unanswered, then the job; the job alone is answered.
Bytes afterStatusQuestion(const Bytes& received) {
  const Bytes question{0x10, 0x04, 0x04, 0x10, 0x04, 0x02};
  // The size is compared first, because std::equal would read past the end of a shorter job.
  EXPECT_TRUE(received.size() >= question.size() && std::equal(question.begin(), question.end(), received.begin()))
      << hexText(Bytes(received.begin(), received.begin() + std::min<std::size_t>(received.size(), 16)));
  // Fewer than 6 bytes are returned whole, so the caller's failure shows what did arrive.
  return received.size() < question.size() ? received : Bytes(received.begin() + 6, received.end());
}

// A listener on port 9100 of some 127.0.0.x, as a network receipt printer.
std::unique_ptr<RawListener> networkPrinter() {
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::string address = "127.0.0." + std::to_string(2 + random() % 250);
    try {
      return std::make_unique<RawListener>(address, 9100);
    } catch (const std::exception&) {
    }
  }
  throw std::runtime_error("no free 127.0.0.x:9100");
}

TEST_F(CupsPrintingTest, ANetworkPrinterOnPort9100GetsTheSameJob) {
  auto printer = networkPrinter();
  Bytes png = greyPng(576, 50, receiptPixel);
  EXPECT_EQ(call("printer_print_image_network", "[\"" + printer->address() + "\", \"" + base64Of(png) + "\"]").json,
            R"({"status":200})");
  Bytes job = afterStatusQuestion(onlyJob(*printer));
  expectImageJob(job, 576, 3, "network 576 x 50");
  EXPECT_EQ(job, app::ImageJobs::escPosImageJob(png));

  // The same printer configured for the registry, bound by uuid.
  setSettings(Value{{"networkPrinters", {{{"name", "Counter"}, {"address", printer->address()}}}}});
  // The registry lists a network printer under its address, so the uuid is looked up by that and
  // not by the configured name "Counter".
  EXPECT_EQ(printImage(uuidOf(printer->address()), Bytes{'x'}), R"({"status":200})");
  ASSERT_TRUE(printer->waitForJobs(2));
  EXPECT_EQ(hexText(afterStatusQuestion(printer->jobs()[1])), kFeedFeedCut);
}

// A listener on port 9100 of `address`, or of another 127.0.0.x when something else holds it.
std::unique_ptr<RawListener> networkPrinterAt(const std::string& address) {
  try {
    return std::make_unique<RawListener>(address, 9100);
  } catch (const std::exception&) {
    // The replacement is random, so callers must read address() from the result and not assume the
    // one they asked for.
    return networkPrinter();
  }
}

std::string networkCall(const RawListener& printer, const Bytes& png) {
  return "[\"" + printer.address() + "\", \"" + base64Of(png) + "\"]";
}

TEST_F(CupsPrintingTest, OverlappingJobsToTwoNetworkPrintersEachPrintTheirOwnReceipt) {
  auto kitchen = networkPrinterAt("127.0.0.52");
  auto counter = networkPrinterAt("127.0.0.53");
  ASSERT_NE(kitchen->address(), counter->address());
  Bytes kitchenPng = greyPng(576, 50, receiptPixel);
  // Sizes differ from the kitchen's picture, so a job that reached the wrong printer or got mixed
  // up cannot compare equal.
  Bytes counterPng = greyPng(384, 30, receiptPixel);
  auto first = startCall("printer_print_image_network", networkCall(*kitchen, kitchenPng));
  auto second = startCall("printer_print_image_network", networkCall(*counter, counterPng));
  // startCall returns before the answer is there, so both calls are under way when the loop runs
  // here. The pointers are read below once both hold a value.
  ASSERT_TRUE(runUntil([&] { return first->has_value() && second->has_value(); }, std::chrono::seconds(20)));
  EXPECT_EQ((*first)->json, R"({"status":200})") << (*first)->error;
  EXPECT_EQ((*second)->json, R"({"status":200})") << (*second)->error;
  EXPECT_EQ(afterStatusQuestion(onlyJob(*kitchen)), app::ImageJobs::escPosImageJob(kitchenPng));
  EXPECT_EQ(afterStatusQuestion(onlyJob(*counter)), app::ImageJobs::escPosImageJob(counterPng));
}

TEST_F(CupsPrintingTest, OverlappingJobsToOneNetworkPrinterPrintOneAfterTheOther) {
  auto printer = networkPrinter();
  Bytes firstPng = greyPng(576, 50, receiptPixel);
  Bytes secondPng = greyPng(200, 24, receiptPixel);
  auto first = startCall("printer_print_image_network", networkCall(*printer, firstPng));
  auto second = startCall("printer_print_image_network", networkCall(*printer, secondPng));
  ASSERT_TRUE(runUntil([&] { return first->has_value() && second->has_value(); }, std::chrono::seconds(20)));
  EXPECT_EQ((*first)->json, R"({"status":200})") << (*first)->error;
  EXPECT_EQ((*second)->json, R"({"status":200})") << (*second)->error;
  ASSERT_TRUE(printer->waitForJobs(2));
  // Each job whole on its own connection, in the order the page asked.
  ASSERT_EQ(printer->jobs().size(), 2u);
  // The list follows arrival, so the larger first picture must be through before the small second
  // one; a job overtaking the other would swap the entries.
  EXPECT_EQ(afterStatusQuestion(printer->jobs()[0]), app::ImageJobs::escPosImageJob(firstPng));
  EXPECT_EQ(afterStatusQuestion(printer->jobs()[1]), app::ImageJobs::escPosImageJob(secondPng));
}

TEST_F(CupsPrintingTest, ANetworkAddressWhereNothingListensIs500) {
  auto printer = networkPrinter();
  // An address other than the live printer's, near the top of the range and outside what
  // networkPrinter draws from.
  std::string nobody = printer->address() == "127.0.0.254" ? "127.0.0.253" : "127.0.0.254";
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call("printer_print_image_network", "[\"" + nobody + "\", \"" + base64Of(Bytes{'x'}) + "\"]").json,
            kPrintFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << "it must not hang";
  setSettings(Value{{"networkPrinters", {{{"name", "Counter"}, {"address", nobody}}}}});
  // By uuid the printer has to be bound first, and that fails with 404 where the direct call above
  // answers 500. The configured address still has a uuid although nothing listens there.
  EXPECT_EQ(printImage(uuidOf(nobody), Bytes{'x'}), R"({"status":404,"message":"Printer not found"})");
}

}  // namespace
}  // namespace vz::testing
