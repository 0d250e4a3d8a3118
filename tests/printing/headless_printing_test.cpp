// Printing through the headless runner as an integrator drives it: the real CUPS component against
// a private scheduler, the simulated device printers, and bad input that must not bring it down.
#include "tests/printing/private_cupsd.hpp"
#include "tests/printing/raw_listener.hpp"
#include "tests/printing/test_images.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/scratch_dir.hpp"
#include "tests/zvt/hex_bytes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace vz::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Starts the headless runner as a separate process for every `run()`, feeds it JSON calls on
// standard input and reads JSON lines back. Answers are matched to calls by `id`; lines with a
// `devicePrinter` entry record what the simulated device was asked to do. The scheduler is shared
// by the whole suite, while the settings, data and error output live in a directory of the single
// test. Consecutive runs in one test therefore behave like restarts of the same installation.
class HeadlessPrintingTest : public ::testing::Test {
 protected:
  // One scheduler serves all tests of the suite, so each test has to take its own queues away
  // again.
  static void SetUpTestSuite() { cupsd_ = std::make_unique<PrivateCupsd>(); }
  static void TearDownTestSuite() { cupsd_.reset(); }
  void TearDown() override {
    // Lets the next test add a queue of the same name, as several here do with "Receipts".
    for (const auto& name : queues_) cupsd_->removeQueue(name);
  }
  void addQueue(const std::string& name, const RawListener& printer) {
    // The name is recorded only after the queue exists, so `TearDown()` does not try to remove one
    // that failed to be added.
    cupsd_->addRawQueue(name, printer.deviceUri());
    queues_.push_back(name);
  }

  // Runs the runner over `calls` (one JSON call per line); its output lines.
  std::vector<Json> run(const std::vector<Json>& calls, const std::string& options = "") {
    fs::path in = dir_ / "input.jsonl";
    {
      // The inner block closes the file, and so flushes it, before the shell opens it as input.
      std::ofstream out(in, std::ios::binary);
      for (const auto& c : calls) out << c.dump() << "\n";
    }
    // The two variables apply to this one command and point it at the private scheduler and at
    // settings of its own. Paths stand in single quotes and must not contain one; `options` is
    // unquoted so that the shell splits it into words. Error output is appended, which keeps the
    // text of earlier runs for `stderrText()`.
    std::string command = "CUPS_SERVER='" + cupsd_->socketPath() + "' VAVEDEREZO_SETTINGS='" +
                          (dir_ / "settings.json").string() + "' " + build_paths::headlessRunner + " --data-dir '" +
                          (dir_ / "data").string() + "' " + options + " < '" + in.string() + "' 2>>'" +
                          (dir_ / "stderr.txt").string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    // An EXPECT, because ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_NE(pipe, nullptr);
    std::string output;
    char buffer[65536];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // The output has been read to its end by now, so the runner cannot be stuck on a full pipe
    // while this waits for it.
    int status = ::pclose(pipe);
    // Failed calls are reported as answers, so even a run full of bad input has to exit with 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    std::vector<Json> lines;
    std::istringstream stream(output);
    // Parsing throws on a line that is not JSON, so stray text on standard output fails the test.
    for (std::string line; std::getline(stream, line);) lines.push_back(Json::parse(line));
    return lines;
  }
  std::string stderrText() const {
    std::ifstream in(dir_ / "stderr.txt");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static Json answerTo(const std::vector<Json>& lines, int id) {
    for (const auto& l : lines) {
      // Device operation lines need not carry an `id`, hence the check before the lookup.
      if (l.contains("id") && l["id"] == id) return l;
    }
    // A call without an answer gives a JSON null.
    return nullptr;
  }
  static std::vector<std::string> deviceOperations(const std::vector<Json>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (!l.contains("devicePrinter")) continue;
      const auto& op = l["devicePrinter"];
      std::string text = op["method"].get<std::string>();
      // Turns an operation into its name, followed by its arguments as compact JSON if there are
      // any. The ordered JSON type keeps the keys as the runner wrote them, so the texts can be
      // compared literally.
      if (!op["arguments"].is_null()) text += " " + op["arguments"].dump();
      out.push_back(text);
    }
    return out;
  }
  static Json call(int id, const std::string& name, Json arguments = Json::array()) {
    return Json{{"id", id}, {"call", name}, {"args", std::move(arguments)}};
  }
  std::string uuidIn(const std::vector<Json>& lines, int id, const std::string& name) {
    // The copy has to be named: the loop below walks through a part of it, and a temporary would
    // be gone before the first step.
    Json answer = answerTo(lines, id);
    for (const auto& p : answer["reply"]["printers"]) {
      if (p["name"] == name) return p["uuid"];
    }
    // The error output is added because the cause of a missing printer may only be visible there.
    // The empty result lets callers stop with an ASSERT.
    ADD_FAILURE() << "no printer " << name << " in " << answerTo(lines, id).dump() << "\n" << stderrText();
    return {};
  }

  static std::unique_ptr<PrivateCupsd> cupsd_;
  std::vector<std::string> queues_;
  ScratchDir dir_{"vz-headless-printing"};
};
// A static member that is not inline needs this definition outside the class.
std::unique_ptr<PrivateCupsd> HeadlessPrintingTest::cupsd_;

TEST_F(HeadlessPrintingTest, UuidsSurviveARestartAndAreNewOnceTheirEntryIsRemoved) {
  RawListener printer;
  addQueue("Receipts", printer);
  auto first = run({call(1, "printer_list")});
  std::string uuid = uuidIn(first, 1, "Receipts");
  ASSERT_FALSE(uuid.empty());

  // A new process on the same data directory, so the UUID can only match if the first run stored
  // it.
  auto second = run({call(1, "printer_list"),
                     call(2, "printer_print_image", {uuid, base64Of(greyPng(576, 50, receiptPixel))})});
  EXPECT_EQ(uuidIn(second, 1, "Receipts"), uuid);
  EXPECT_EQ(answerTo(second, 2)["reply"], (Json{{"status", 200}}));
  // The scheduler delivers on its own time; the runner's 200 does not mean the bytes have arrived
  // yet.
  ASSERT_TRUE(printer.waitForJobs(1)) << cupsd_->errorLog();
  auto job = printer.jobs()[0];
  // Eleven bytes of feed, centring and line spacing, then the header of the first band, whose 40
  // 02 is the width 576.
  EXPECT_EQ(hexText(std::vector<std::uint8_t>(job.begin(), job.begin() + 16)),
            "1B 64 02 1B 61 31 1C 2E 1B 33 00 1B 2A 21 40 02");

  fs::path preferences = dir_ / "data" / "preferences.json";
  Json stored = Json::parse(std::ifstream(preferences));
  // The key is a fixed prefix plus the queue name, and its value is the same UUID the list
  // returned.
  ASSERT_EQ(stored["hardware_printer_Receipts"], uuid);
  stored.erase("hardware_printer_Receipts");
  // The stream closes at the end of the statement, so the next run reads the file without the
  // entry.
  std::ofstream(preferences) << stored.dump(2);
  auto third = run({call(1, "printer_list")});
  std::string renewed = uuidIn(third, 1, "Receipts");
  EXPECT_NE(renewed, uuid);
  // 32 hexadecimal digits and four hyphens.
  EXPECT_EQ(renewed.size(), 36u);
}

TEST_F(HeadlessPrintingTest, TheSimulatedSunmiPrinterReportsEveryOperationInOrder) {
  RawListener printer;
  addQueue("Receipts", printer);
  std::string uuid = uuidIn(run({call(1, "printer_list")}), 1, "Receipts");
  auto receipt = run({call(1, "printer_print_lines",
                           {uuid, Json::array({Json{{"type", "text"}, {"content", "Hello"}, {"bold", "true"}, {"size", "3"}},
                                               Json{{"type", "divider"}, {"align", "right"}}})})},
                     "--device-printer sunmi");
  // A printed line receipt answers null; a status object appears only when the printer is not
  // ready, as in the last run of this test.
  EXPECT_EQ(answerTo(receipt, 1)["reply"], nullptr);
  // Each line first sets bold and goes back to left alignment, then applies an alignment of its
  // own. That is why the divider sends alignment 0 and then 2.
  EXPECT_EQ(deviceOperations(receipt),
            (std::vector<std::string>{
                "getStatus", "initPrinter", R"(enterPrinterBuffer {"clear":true})",
                R"(setBold {"bold":true,"raw":"1B 45 01"})", R"(setAlignment {"alignment":0})", R"(setFontSize {"size":3})",
                R"(printText {"text":"Hello\n"})",
                R"(setBold {"bold":false,"raw":"1B 45 00"})", R"(setAlignment {"alignment":0})",
                R"(setAlignment {"alignment":2})", "printDivider", "cutPaper", R"(exitPrinterBuffer {"clear":true})"}));

  auto test = run({call(1, "hardware_test")}, "--device-printer sunmi --displays 2");
  EXPECT_EQ(answerTo(test, 1)["reply"], (Json{{"status", 200}, {"displays", {"Built-in display", "Simulated display 1"}}}));
  // Unlike a receipt, the hardware test asks for no status and cuts only after it has left the
  // buffer.
  EXPECT_EQ(deviceOperations(test),
            (std::vector<std::string>{
                "initPrinter", R"(enterPrinterBuffer {"clear":true})", R"(setAlignment {"alignment":0})",
                R"(printText {"text":"Hardware Test\n"})", R"(setAlignment {"alignment":1})",
                R"(printText {"text":"Mitte\n"})", R"(setAlignment {"alignment":2})", R"(printText {"text":"Rechts\n"})",
                R"(setBold {"bold":true,"raw":"1B 45 01"})", R"(printText {"text":"Fett geschrieben\n"})",
                R"(lineWrap {"lines":2})", R"(exitPrinterBuffer {"clear":true})", "cutPaper"}));

  auto busy = run({call(1, "printer_print_lines", {uuid, Json::array()})},
                  "--device-printer sunmi --device-printer-status OUT_OF_PAPER");
  // The status text is passed on as `code`, and nothing needs to be printable for this answer.
  EXPECT_EQ(answerTo(busy, 1)["reply"], (Json{{"status", 500}, {"code", "OUT_OF_PAPER"}}));
}

TEST_F(HeadlessPrintingTest, DeviceBranchesOfImagePrintingAndTheDesktopsMissingServices) {
  // The device printer is listed only while its simulator is switched on, so both runs need the
  // option.
  auto imin = run({call(1, "printer_list")}, "--device-printer imin");
  std::string uuid = uuidIn(imin, 1, "iMin built-in printer (simulated)");
  auto printed = run({call(1, "printer_print_image", {uuid, base64Of({0x89, 'P', 'N', 'G'})})}, "--device-printer imin");
  EXPECT_EQ(answerTo(printed, 1)["reply"], (Json{{"status", 200}}));
  // The four bytes are no complete PNG, yet they reach the device unchanged: this branch does not
  // decode the image.
  EXPECT_EQ(deviceOperations(printed),
            (std::vector<std::string>{R"(printAndFeedPaper {"height":80})", R"(printSingleBitmap {"bitmap":"89 50 4E 47"})",
                                      R"(printAndFeedPaper {"height":200})", "fullCut"}));

  // Without the simulator the device services do not exist on a desktop.
  auto desktop = run({call(1, "hardware_test")});
  EXPECT_EQ(answerTo(desktop, 1)["error"],
            "MissingImplementation(No implementation found for method initPrinter on channel sunmi_printer)");
}

TEST_F(HeadlessPrintingTest, BadImagesGetAClearAnswerAndTheRunnerStaysUp) {
  RawListener printer;
  addQueue("Receipts", printer);
  std::string uuid = uuidIn(run({call(1, "printer_list")}), 1, "Receipts");
  // 12,582,912 characters are a multiple of four and so valid base64; they decode to 9,437,184
  // bytes.
  std::string huge(12 * 1024 * 1024, 'A');  // 9 MiB of zero bytes: no image
  auto lines = run({call(1, "printer_print_image", {uuid, huge}),
                    call(2, "printer_print_image", {uuid, base64Of(pngHeaderClaiming(100000, 100000))}),
                    call(3, "printer_print_image", {uuid, "not base64!"}),
                    // The connect comes first; no printer of anyone's listens on this loopback address.
                    call(4, "printer_print_image_network", {"127.51.0.9", huge + "="}),
                    call(5, "printer_list")});
  EXPECT_EQ(answerTo(lines, 1)["reply"], (Json{{"status", 200}}));
  EXPECT_EQ(answerTo(lines, 2)["error"].get<std::string>().rfind("Image too large to print: ", 0), 0u);
  // The text has 11 characters. It also contains a space and an exclamation mark, but the length
  // is reported first.
  EXPECT_EQ(answerTo(lines, 3)["error"], "Invalid base64 length 11 (not a multiple of four)");
  EXPECT_EQ(answerTo(lines, 4)["error"], "Invalid base64 length 12582913 (not a multiple of four)");
  // The last call shows that the same process still answers after four bad inputs.
  EXPECT_EQ(answerTo(lines, 5)["reply"]["status"], 200);
  ASSERT_TRUE(printer.waitForJobs(1));
  // Bytes that are no image still produce a job: two feeds and the cut. This is what the first
  // call sent.
  EXPECT_EQ(hexText(printer.jobs()[0]), "1B 64 02 1B 64 02 0A 0A 0A 0A 0A 1D 56 30");
}

}  // namespace
}  // namespace vz::testing
