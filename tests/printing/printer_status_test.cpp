// The printer's own word on paper and cover before a job: the answer's decoder against a table of
// status bytes, and whole jobs against the virtual receipt printer in each of its states.
#include "app/services/printer_service/printer_status.hpp"
#include "components/pos_connector/pos_connector_component.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/printing/printing_fixture.hpp"
#include "tests/printing/test_images.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/scratch_dir.hpp"
#include "tests/zvt/hex_bytes.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include <cstdio>
#include <random>
#include <regex>
#include <sstream>

namespace vz::testing {
namespace {

using app::PrinterCondition;
using Bytes = std::vector<std::uint8_t>;

// One row of the decoder's table. The answer is written as hex text and turned into bytes in the
// loop.
struct AnswerCase {
  const char* answer;  // as the printer sends it: paper roll sensor, then offline cause
  PrinterCondition condition;
};

TEST(PrinterStatusReader, ReadsThePaperSensorAndTheOfflineCause) {
  // 0x12 is 0001 0010: bits 1 and 4, which must be set, and nothing to report. 0x1E (0001 1110)
  // adds bits 2 and 3, 0x7E (0111 1110) also bits 5 and 6. The same bit means different things by
  // position: 0x16 as first byte is a roll near its end, as second byte an open cover. 0x96 (1001
  // 0110) has bit 7 set and so spoils even a first byte that says the paper is out.
  const std::vector<AnswerCase> cases{
      {"12 12", PrinterCondition::ready},
      {"1E 12", PrinterCondition::paperNearEnd},      // bits 2-3: the roll is near its end
      {"16 12", PrinterCondition::paperNearEnd},      // one of the two bits is enough
      {"7E 12", PrinterCondition::paperOut},          // bits 5-6: no paper
      {"32 12", PrinterCondition::paperOut},
      {"12 32", PrinterCondition::paperOut},          // printing stopped at the paper's end
      {"12 16", PrinterCondition::coverOpen},         // bit 2 of the offline cause
      {"7E 36", PrinterCondition::coverOpen},         // an open cover comes first
      {"7E", PrinterCondition::paperOut},             // half an answer still tells an empty roll
      {"1E", PrinterCondition::paperNearEnd},
      {"12", PrinterCondition::unknown},              // the cover is not known
      {"", PrinterCondition::unknown},                // silence
      {"00 12", PrinterCondition::unknown},           // bits 1 and 4 must be set
      {"13 12", PrinterCondition::unknown},           // bit 0 must be clear
      {"92 12", PrinterCondition::unknown},           // bit 7 must be clear
      {"10 12", PrinterCondition::unknown},           // bit 1 missing
      {"7E 96", PrinterCondition::unknown},           // something else: the whole answer is no answer
      {"14 00 0F 00", PrinterCondition::unknown},     // an automatic status block, not our answer
      {"12 12 FF FF 00", PrinterCondition::ready},    // bytes after the answer change nothing
      {"12 16 12 12", PrinterCondition::coverOpen},
  };
  for (const auto& c : cases) {
    Bytes answer = bytes(c.answer);
    EXPECT_EQ(app::readPrinterStatus(answer), c.condition) << c.answer;
    // Byte by byte, as a slow printer answers, the same.
    app::PrinterStatusReader reader;
    // Each span covers the loop's own copy of one byte and is valid just for that feed, so the
    // reader has to carry its state from call to call.
    for (std::uint8_t b : answer) reader.feed(std::span<const std::uint8_t>(&b, 1));
    EXPECT_EQ(reader.condition(), c.condition) << c.answer << " byte by byte";
  }
  // These texts reach the page: the condition's text as the status in printer_list, the error's
  // text as the message of the 500 reply.
  EXPECT_STREQ(app::printerConditionText(PrinterCondition::paperNearEnd), "paper near end");
  EXPECT_STREQ(app::PrinterNotReadyError(PrinterCondition::paperOut).what(), "Printer out of paper");
  EXPECT_STREQ(app::PrinterNotReadyError(PrinterCondition::coverOpen).what(), "Printer cover open");
}

// The program as an integrator runs it, on port 9100 of some 127.0.0.x, one job.
class VirtualPrinterProcess {
 public:
  explicit VirtualPrinterProcess(const std::string& options) : dir_("vz-status-printer") {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 20 && !output_; ++attempt) {
      address_ = "127.0.0.";
      address_ += std::to_string(2 + random() % 250);
      std::ostringstream command;
      // The program's error output goes into the same pipe, so a failed start also ends the wait
      // for the first line below.
      command << build_paths::virtualPrinter << " --address " << address_ << " --port 9100 --jobs 1 --output '"
              << dir_.path().string() << "' " << options << " 2>&1";
      output_ = ::popen(command.str().c_str(), "r");
      char line[512] = {};
      // fgets blocks until the program has written a line or ended. Waiting for "listening" keeps
      // the test from connecting before the port is open.
      if (!output_ || !std::fgets(line, sizeof line, output_) || std::string(line).find("listening") == std::string::npos) {
        if (output_) ::pclose(output_);
        output_ = nullptr;
      }
    }
    if (!output_) throw std::runtime_error("no free 127.0.0.x:9100 for the virtual printer");
    ::fcntl(::fileno(output_), F_SETFL, ::fcntl(::fileno(output_), F_GETFL) | O_NONBLOCK);
  }
  ~VirtualPrinterProcess() {
    // pclose waits for the program to end, so a test first has to give it the one job it was
    // started for.
    if (output_) ::pclose(output_);
  }
  const std::string& address() const { return address_; }

  // The printer's log once its job is over (the loop runs meanwhile: it closes the connection).
  std::string logOfTheJob() {
    // The constructor made the pipe non-blocking, so read returns at once when it is empty and the
    // loop gets its turn. 500 rounds of 20 ms give the job about ten seconds. A second call finds
    // the line already in log_ and returns immediately.
    for (int i = 0; i < 500 && log_.find("job 1: ") == std::string::npos; ++i) {
      runFor(std::chrono::milliseconds(20));
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(::fileno(output_), buffer, sizeof buffer)) > 0) log_.append(buffer, static_cast<std::size_t>(n));
    }
    return log_;
  }
  // The bytes the job brought, from "job 1: N bytes".
  long bytesReceived() {
    std::smatch m;
    std::string log = logOfTheJob();
    // Without the line the result is -1, which matches no expected count, so the caller's
    // comparison fails and shows the log.
    if (!std::regex_search(log, m, std::regex("job 1: ([0-9]+) bytes"))) return -1;
    return std::stol(m[1]);
  }

 private:
  // Members go after the destructor's body, which has waited for the program, so the directory
  // outlives the process that writes into it.
  ScratchDir dir_;
  std::string address_;
  FILE* output_ = nullptr;
  std::string log_;
};

class PrinterStatusTest : public PrintingTest {
 protected:
  void SetUp() override {
    PrintingTest::SetUp();
    installRecordingSpooler();
    // The real connector component, so the jobs travel over real TCP connections to 127.0.0.x;
    // just the Bluetooth link is replaced by one that is unavailable.
    components::PosConnectorComponent::registerComponent(components::unavailableBluetoothLink("none in tests"));
    showApp();
  }
};

// One state of the virtual printer. The two flags are turned into the number of bytes that the
// printer must have received.
struct StateCase {
  const char* options;
  bool statusCheck;
  const char* reply;
  bool questionSent;
  bool jobSent;
  const char* listed;  // printer_list's "status" afterwards
};

TEST_F(PrinterStatusTest, EachStateOfTheVirtualPrinterGivesItsReplyAndPaperOrCoverStopTheJob) {
  const Bytes file{'x'};
  // The expected size comes from the function that builds the job, so the test keeps up with
  // changes to the job's framing. The content is a single byte, as the printer's byte count is
  // what matters here.
  const long job = static_cast<long>(app::ImageJobs::escPosImageJob(file).size());
  // Two requests of three bytes each, as the Bluetooth test below spells them out.
  const long question = 6;
  // Just paper out and cover open stop a job. A roll near its end prints and is reported
  // afterwards; silence or an unreadable answer prints too and leaves the status empty.
  const std::vector<StateCase> cases{
      {"", true, R"({"status":200})", true, true, "ready"},
      {"--paper ok", true, R"({"status":200})", true, true, "ready"},
      {"--paper near-end", true, R"({"status":200})", true, true, "paper near end"},
      {"--paper out", true, R"({"status":500,"message":"Printer out of paper"})", true, false, "paper out"},
      {"--cover open", true, R"({"status":500,"message":"Printer cover open"})", true, false, "cover open"},
      {"--no-status", true, R"({"status":200})", true, true, ""},
      {"--status-as-text", true, R"({"status":200})", true, true, ""},
      {"--status-as-text", false, R"({"status":200})", false, true, ""},
  };
  int row = 0;
  for (const auto& c : cases) {
    ++row;
    SCOPED_TRACE(std::string(c.options) + (c.statusCheck ? "" : ", printerStatusCheck false"));
    VirtualPrinterProcess printer(c.options);
    // The uuid follows the configured name, so the row number makes each row a printer of its own,
    // with no status left over from the row before.
    Value settings{{"networkPrinters", {{{"name", "Counter " + std::to_string(row)}, {"address", printer.address()}}}}};
    // The key is written only to turn the question off; the other rows show that it is asked when
    // the setting is missing.
    if (!c.statusCheck) settings["printerStatusCheck"] = false;
    setSettings(settings);
    std::string uuid = uuidOf(printer.address());
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(call("printer_print_image", "[\"" + uuid + "\", \"" + base64Of(file) + "\"]").json, c.reply);
    auto took = std::chrono::steady_clock::now() - started;
    // A stopped job leaves 6 bytes, a printed one 6 plus the job, and with the check turned off
    // the job alone.
    EXPECT_EQ(printer.bytesReceived(), (c.questionSent ? question : 0) + (c.jobSent ? job : 0)) << printer.logOfTheJob();
    if (std::string(c.options) == "--no-status") {
      EXPECT_GE(took, std::chrono::milliseconds(300)) << "it waited for the answer";
    }
    // Stays null if the printer is not in the list, which differs from an empty status and so
    // fails the comparison too.
    Value listed;
    Value list = reply("printer_list", "[]");
    for (const auto& p : list.at("printers")) {
      if (p.at("name") == printer.address()) listed = p.at("status");
    }
    EXPECT_EQ(listed, c.listed);
  }
}

TEST_F(PrinterStatusTest, ThePrinterGivenByItsAddressIsAskedToo) {
  VirtualPrinterProcess printer("--paper out");
  EXPECT_EQ(call("printer_print_image_network", "[\"" + printer.address() + "\", \"" + base64Of({'x'}) + "\"]").json,
            R"({"status":500,"message":"Printer out of paper"})");
  // Just the question arrived. The check does not depend on the printer being configured, as this
  // test sets no printers at all.
  EXPECT_EQ(printer.bytesReceived(), 6);
}

// A printer that answers the status question as a script says, on port 9100 of some 127.0.0.x:
// one connection, the question read, the script run, then everything until the shell closes.
class ScriptedPrinter {
 public:
  using Script = std::function<void(int fd)>;
  // The socket is bound and listening before the thread starts, so the shell may connect as soon
  // as the constructor returns, even if accept has not been reached. If no address is free the
  // constructor throws before there is a thread to join.
  explicit ScriptedPrinter(Script script) {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 50 && listener_ < 0; ++attempt) {
      address_ = "127.0.0.";
      address_ += std::to_string(2 + random() % 250);
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(9100);
      ::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 4) == 0) {
        listener_ = fd;
      } else {
        ::close(fd);
      }
    }
    if (listener_ < 0) throw std::runtime_error("no free 127.0.0.x:9100");
    thread_ = std::thread([this, script = std::move(script)] {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::uint8_t buffer[4096];
      std::size_t got = 0;
      // TCP may deliver the question in pieces. Asking for at most 6 - got bytes leaves anything
      // behind the question to the counting loop after the script.
      while (got < 6) {
        ssize_t n = ::read(fd, buffer, 6 - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      // Counted before the script runs, because a script may shut the connection down.
      received_ += static_cast<long>(got);
      script(fd);
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) received_ += n;
      ::close(fd);
      // Set after the last byte is counted, so whoever sees done_ also sees the final number.
      done_ = true;
    });
  }
  // The shutdown wakes a thread that still waits in accept because nobody connected. The listener
  // is closed after the join, so its descriptor cannot be reused while the thread may still use
  // it.
  ~ScriptedPrinter() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  const std::string& address() const { return address_; }
  // Every byte that came, once the shell has closed the connection (the loop runs meanwhile).
  long received() {
    // Waits about ten seconds at most. A connection still open by then gives -1, not a partial
    // count.
    for (int i = 0; i < 500 && !done_; ++i) runFor(std::chrono::milliseconds(20));
    return done_ ? received_.load() : -1;
  }

 private:
  std::string address_;
  int listener_ = -1;
  std::atomic<long> received_{0};
  std::atomic<bool> done_{false};
  // Started at the end of the constructor, when the members it uses through this are ready.
  std::thread thread_;
};

// Sends until the last byte is out, since send may take just a part. The shell may close in the
// middle of a flood: MSG_NOSIGNAL turns that into an error return where a SIGPIPE would end the
// test program, and the rest is dropped.
void writeAll(int fd, const Bytes& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

struct BadAnswerCase {
  const char* what;
  ScriptedPrinter::Script script;
  const char* reply;
  bool jobSent;
};

TEST_F(PrinterStatusTest, SplitHalfGarbageFloodedOrBrokenAnswersPrintAsBeforeOrFailClearly) {
  const Bytes file{'x'};
  const long job = static_cast<long>(app::ImageJobs::escPosImageJob(file).size());
  const char* printed = R"({"status":200})";
  // 0x41 (0100 0001) and 0xFF both break the fixed bits, so they count as no answer and the job
  // prints. Half an answer decides only when it is bad news: 0x7E alone stops the job, 0x12 alone
  // leaves the cover unknown and prints.
  const std::vector<BadAnswerCase> cases{
      {"the answer in two pieces",
       [](int fd) {
         writeAll(fd, {0x12});
         // The pause lets the first byte arrive on its own. The reply "cover open" rests on the
         // second byte, so the shell must have waited for it.
         std::this_thread::sleep_for(std::chrono::milliseconds(60));
         writeAll(fd, {0x16});
       },
       R"({"status":500,"message":"Printer cover open"})", false},
      {"half an answer that says the paper is out", [](int fd) { writeAll(fd, {0x7E}); },
       R"({"status":500,"message":"Printer out of paper"})", false},
      {"half an answer that says the paper is there", [](int fd) { writeAll(fd, {0x12}); }, printed, true},
      {"garbage", [](int fd) { writeAll(fd, bytes("41 42")); }, printed, true},
      {"a flood", [](int fd) { writeAll(fd, Bytes(256 * 1024, 0xFF)); }, printed, true},
      {"a flood of what looks like paper out, after garbage",
       [](int fd) {
         Bytes flood(64 * 1024, 0x7E);
         // The first byte has neither bit 1 nor bit 4 and so makes the whole answer unreadable.
         // Without it the flood would begin with a valid 0x7E and stop the job.
         flood[0] = 0x00;
         writeAll(fd, flood);
       },
       printed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPrinter printer(c.script);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(call("printer_print_image_network", "[\"" + printer.address() + "\", \"" + base64Of(file) + "\"]").json,
              c.reply);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << "it must not hang";
    // The job's bytes must arrive complete even though the printer was still sending when they
    // were due.
    EXPECT_EQ(printer.received(), 6 + (c.jobSent ? job : 0));
  }
}

TEST_F(PrinterStatusTest, APrinterThatClosesDuringTheQuestionFailsTheJobWith500) {
  // The script runs after the question was read, so the shell loses the connection while it waits
  // for the answer. Unlike silence, which prints, this fails the job.
  ScriptedPrinter printer([](int fd) { ::shutdown(fd, SHUT_RDWR); });
  EXPECT_EQ(call("printer_print_image_network", "[\"" + printer.address() + "\", \"" + base64Of({'x'}) + "\"]").json,
            R"({"status":500,"message":"Print failed or printer unreachable"})");
}

class BluetoothPrinterStatusTest : public PrintingTest {
 protected:
  void SetUp() override {
    PrintingTest::SetUp();
    installRecordingSpooler();
    installFakeConnector();
    showApp();
    // The settings know the printer by name alone; the address comes from the discovered device of
    // the same name.
    setSettings(Value{{"bluetoothPrinters", {{{"name", "MTP-II"}}}}});
    connector.bluetoothDevices = {{"MTP-II", "00:11:22:33:44:55"}};
  }
};

TEST_F(BluetoothPrinterStatusTest, ABluetoothPrinterIsAskedOnItsLinkAndAnOpenCoverStopsTheJob) {
  std::string uuid = uuidOf("MTP-II");
  connector.statusReply = bytes("12 16");
  EXPECT_EQ(call("printer_print_image", "[\"" + uuid + "\", \"" + base64Of({'x'}) + "\"]").json,
            R"({"status":500,"message":"Printer cover open"})");
  // 10 04 04 and 10 04 02 are the ESC/POS real-time status requests DLE EOT 4 and DLE EOT 2. Both
  // go out in one query, and the answer's bytes follow their order: paper sensor, then offline
  // cause.
  EXPECT_EQ(connector.queries, (std::vector<std::string>{"bluetooth 10 04 04 10 04 02"}));
  EXPECT_TRUE(connector.bluetoothSends.empty()) << "no job byte for a printer with its cover open";
  Value list = reply("printer_list", "[]");
  // Configured Bluetooth printers are listed last, so back() is this one.
  EXPECT_EQ(list.at("printers").back().at("status"), "cover open");

  connector.statusReply = bytes("1E 12");
  EXPECT_EQ(call("printer_print_image", "[\"" + uuid + "\", \"" + base64Of({'x'}) + "\"]").json, R"({"status":200})");
  ASSERT_EQ(connector.bluetoothSends.size(), 1u);
  list = reply("printer_list", "[]");
  EXPECT_EQ(list.at("printers").back().at("status"), "paper near end");

  // Turned off: no question at all, and printer_list no longer claims to know.
  setSettings(Value{{"bluetoothPrinters", {{{"name", "MTP-II"}}}}, {"printerStatusCheck", false}});
  EXPECT_EQ(call("printer_print_image", "[\"" + uuid + "\", \"" + base64Of({'x'}) + "\"]").json, R"({"status":200})");
  // The count stays at the two queries of the first two prints, while the sends go from one to
  // two.
  EXPECT_EQ(connector.queries.size(), 2u);
  EXPECT_EQ(connector.bluetoothSends.size(), 2u);
  list = reply("printer_list", "[]");
  EXPECT_EQ(list.at("printers").back().at("status"), "");
}

}  // namespace
}  // namespace vz::testing
