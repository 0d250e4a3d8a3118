// Crash reporting against a local https endpoint: errors of tasks and framework errors arrive as
// envelopes with the project's auth header, a crashed child's record is sent at the next start,
// nothing leaves without a DSN, and the DSN's key reaches no log line.
#include "app/main.hpp"
#include "app/services/channel_service.hpp"
#include "app/services/crash_report_envelope.hpp"
#include "app/services/crash_reporting.hpp"
#include "engine/async/spawn.hpp"
#include "engine/crash_record.hpp"
#include "engine/settings.hpp"
#include "tests/app/app_test_fixture.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/loop_wait.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vz::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

struct Envelope {
  Value header;
  Value itemHeader;
  Value event;
  std::string payload;
};

Envelope envelopeOf(const Value& request) {
  std::istringstream body(loggedBody(request));
  Envelope e;
  std::string line;
  std::getline(body, line);
  e.header = Value::parse(line);
  std::getline(body, line);
  e.itemHeader = Value::parse(line);
  std::getline(body, e.payload);
  e.event = Value::parse(e.payload);
  return e;
}

class CrashReportingTest : public AppTest {
 protected:
  static void SetUpTestSuite() {
    serverDir_ = std::make_unique<ScratchDir>("vz-crash-server");
    server_ = std::make_unique<HttpTestServer>(serverDir_->path());
  }
  static void TearDownTestSuite() {
    server_.reset();
    serverDir_.reset();
  }

  void SetUp() override {
    AppTest::SetUp();
    ::setenv("VAVEDEREZO_DATA_DIR", dataDir().c_str(), 1);
    app::CrashReporting::resetForTests();
    app::CrashReporting::trustForTests(server_->caFile().string());
    server_->forgetRequests();
    // The window set-up at start must not be what gets reported.
    channels().setMethodHandler("vavederezo/window_shell",
                                [](const std::string& method, const Value&) -> asio::awaitable<Value> {
      co_return method == "isMaximized" ? Value(false) : Value();
    });
  }
  void TearDown() override {
    runLoopWhileWaiting([] { return app::CrashReporting::reportsInFlight() == 0; }, 20s);
    app::stopApplication();
    app::CrashReporting::resetForTests();
    for (const auto& line : log_) EXPECT_EQ(line.find(kKey), std::string::npos) << "the key was logged: " << line;
    ::unsetenv("VAVEDEREZO_DATA_DIR");
    AppTest::TearDown();
  }

  static std::string dsn(const std::string& path = "/42") {
    return "https://" + std::string(kKey) + "@127.0.0.1:" + std::to_string(server_->httpsPort()) + path;
  }
  void useDsn(const std::string& value) {
    InstallationSettings::setCurrent(InstallationSettings(Value{
        {"productionHost", kProductionHost}, {"developmentHost", kDevelopmentHost}, {"crashReportingDsn", value}}));
  }
  void startApp() {
    app::startApplication();
    ASSERT_TRUE(runUntil([] { return app::CrashReporting::isStarted() && app::applicationRoot() != nullptr; }));
  }
  std::vector<Value> waitForRequests(std::size_t count) {
    runLoopWhileWaiting([&] { return server_->requests().size() >= count; }, 20s);
    return server_->requests();
  }

  // The one envelope the endpoint received, checked for what every envelope of ours carries.
  Envelope onlyEnvelope() {
    auto requests = waitForRequests(1);
    EXPECT_EQ(requests.size(), 1u);
    if (requests.empty()) return {};
    Envelope envelope = envelopeOf(requests[0]);
    expectOurEnvelope(requests[0], envelope);
    return envelope;
  }

  static void expectOurEnvelope(const Value& request, const Envelope& envelope) {
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], "/api/42/envelope/");
    EXPECT_EQ(loggedHeader(request, "X-Sentry-Auth"),
              "Sentry sentry_version=7, sentry_client=vavederezo.native/3.2.40, sentry_key=" + std::string(kKey));
    EXPECT_EQ(loggedHeader(request, "Content-Type"), "application/x-sentry-envelope");
    EXPECT_EQ(envelope.header["event_id"], envelope.event["event_id"]);
    EXPECT_EQ(envelope.itemHeader["type"], "event");
    EXPECT_EQ(envelope.itemHeader["length"], envelope.payload.size());
    EXPECT_EQ(envelope.event["event_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(envelope.event["platform"], "native");
  }

  static std::unique_ptr<ScratchDir> serverDir_;
  static std::unique_ptr<HttpTestServer> server_;
};

std::unique_ptr<ScratchDir> CrashReportingTest::serverDir_;
std::unique_ptr<HttpTestServer> CrashReportingTest::server_;

TEST_F(CrashReportingTest, TaskFailureArrivesAsAnEnvelopeWithTheAuthHeaderAndItsFields) {
  useDsn(dsn());
  startApp();
  spawn([]() -> asio::awaitable<void> {
    throw std::out_of_range("index 3 of 2");
    co_return;
  }());
  Envelope envelope = onlyEnvelope();
  const Value& event = envelope.event;
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["release"], "vavederezo@3.2.40");
  EXPECT_EQ(event["environment"], "main");
  const Value& exception = event["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "std::out_of_range");
  EXPECT_EQ(exception["value"], "index 3 of 2");
  EXPECT_EQ(exception["mechanism"], Value({{"type", "zone"}, {"handled", false}}));
  EXPECT_EQ(event["extra"]["stack_trace"], "std::out_of_range: index 3 of 2");
  // The console still gets its lines.
  EXPECT_EQ(log_.back(), "Unexpected error occurred. std::out_of_range: index 3 of 2");
}

TEST_F(CrashReportingTest, FrameworkErrorArrivesFirstThenReachesItsHook) {
  useDsn(dsn());
  runTask(app::ChannelService::setChannel("develop"));
  startApp();
  reportFrameworkError(std::make_exception_ptr(std::logic_error("layout overflow")));
  EXPECT_EQ(log_.back(), "Error: layout overflow");
  Envelope envelope = onlyEnvelope();
  EXPECT_EQ(envelope.event["environment"], "develop");
  const Value& exception = envelope.event["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "std::logic_error");
  EXPECT_EQ(exception["value"], "layout overflow");
  EXPECT_EQ(exception["mechanism"]["type"], "framework");
}

TEST_F(CrashReportingTest, WithoutADsnNothingIsSentAndNothingFails) {
  startApp();
  spawn([]() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  }());
  reportFrameworkError(std::make_exception_ptr(std::runtime_error("frame")));
  runLoopFor(300ms);
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(app::CrashReporting::reportsInFlight(), 0);
  EXPECT_FALSE(std::filesystem::exists(dataDir() / "crash_records"));
}

TEST_F(CrashReportingTest, UnusableDsnOrUnreachableProjectIsLoggedWithoutTheKey) {
  useDsn("https://" + std::string(kKey) + "@127.0.0.1");  // no project
  startApp();
  EXPECT_NE(std::find(log_.begin(), log_.end(),
                      "Crash reporting is off: the crash-reporting DSN in the settings is not a valid https DSN"),
            log_.end());
  app::stopApplication();

  useDsn(dsn("/fail/42"));
  startApp();
  reportFrameworkError(std::make_exception_ptr(std::runtime_error("frame")));
  ASSERT_TRUE(runLoopWhileWaiting([&] { return log_.back().rfind("Crash report not sent: ", 0) == 0; }, 20s));
  EXPECT_EQ(log_.back(), "Crash report not sent: the crash-reporting service answered 500");
  EXPECT_EQ(server_->requests().size(), 1u) << "a failed report is not sent again";
}

std::vector<std::filesystem::path> recordsIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) out.push_back(entry.path());
  return out;
}

TEST_F(CrashReportingTest, CrashedChildLeavesARecordThatTheNextStartSendsAndRemoves) {
  auto folder = dataDir() / "crash_records";
  {
    ChildProcess child({build_paths::crashChild, folder.string(), "segv"}, dataDir() / "child-output.txt");
    int status = child.wait();
    // Under AddressSanitizer its own handler ends the process after ours.
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0));
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    }
  }
  auto files = recordsIn(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".record");
  std::ifstream in(files[0]);
  std::stringstream text;
  text << in.rdbuf();
  auto record = parseCrashRecord(text.str());
  ASSERT_TRUE(record.has_value()) << text.str();
  EXPECT_EQ(record->signal, SIGSEGV);
  EXPECT_EQ(record->address, 0u);
  EXPECT_EQ(record->release, "vavederezo@crash-child");
  EXPECT_TRUE(record->complete);
  EXPECT_FALSE(record->frames.empty());
  bool childMapped = false;
  for (const auto& module : record->modules) childMapped |= module.path == build_paths::crashChild;
  EXPECT_TRUE(childMapped);

  // A project out of reach keeps the record for the next start.
  useDsn(dsn("/fail/42"));
  startApp();
  ASSERT_TRUE(runLoopWhileWaiting([&] { return app::CrashReporting::reportsInFlight() == 0 && !server_->requests().empty(); }, 20s));
  EXPECT_EQ(log_.back(), "Crash record " + files[0].filename().string() +
                             " not sent: the crash-reporting service answered 500; kept for the next start");
  EXPECT_TRUE(std::filesystem::exists(files[0]));
  app::stopApplication();
  server_->forgetRequests();

  useDsn(dsn());
  startApp();
  Envelope envelope = onlyEnvelope();
  const Value& event = envelope.event;
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["release"], "vavederezo@crash-child");
  const Value& exception = event["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "SIGSEGV");
  EXPECT_EQ(exception["value"], "Segmentation fault (SEGV_MAPERR) at address 0x0");
  EXPECT_EQ(exception["mechanism"]["type"], "signalhandler");
  EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["number"], SIGSEGV);
  EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
  EXPECT_FALSE(event["debug_meta"]["images"].empty());
  ASSERT_TRUE(runLoopWhileWaiting([&] { return !std::filesystem::exists(files[0]); }, 10s));
  EXPECT_EQ(log_.back(), "Crash record " + files[0].filename().string() + " sent");
}

// What the official SDK's envelope parser (npm @sentry/core, a test-only tool that
// scripts/install-deps installs) reads from an envelope we sent: one JSON line.
Value parsedByTheSdk(const std::string& envelope, const std::filesystem::path& dir) {
  const auto file = dir / "envelope.txt";
  std::ofstream(file, std::ios::binary) << envelope;
  const std::string command = "node '" + std::string(build_paths::sentryEnvelopeTool) + "' '" + file.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  try {
    return Value::parse(output);
  } catch (const std::exception&) {
    ADD_FAILURE() << "the SDK's parser said: " << output;
    return Value();
  }
}

std::string guidOfBuildId(const std::string& hex) {
  std::string b = hex.substr(0, 32);
  auto at = [&](int byte) { return b.substr(std::size_t(byte) * 2, 2); };
  return at(3) + at(2) + at(1) + at(0) + "-" + at(5) + at(4) + "-" + at(7) + at(6) + "-" + b.substr(16, 4) + "-" +
         b.substr(20, 12);
}

TEST_F(CrashReportingTest, ARecordWithInvalidUtf8DoesNotHoldBackANewerOneAndBothCarryBuildIds) {
  auto folder = dataDir() / "crash_records";
  std::filesystem::create_directories(folder);
  const std::string module = std::string("map 00400000-00452000 r-xp 00001000 08:01 12 ") + build_paths::crashChild + "\n";
  std::ofstream(folder / "crash-1700000000-1.record", std::ios::binary)
      << "vavederezo crash record 1\nsignal 11\ncode 1\naddress 0x10\ntime 1700000000\n"
         "release vavederezo@\xff\xfe-broken\nframe 0x0000000000401000\n"
      << module << "map 00500000-00552000 r-xp 00000000 08:01 13 /opt/\xc3(/lib.so\nend\n";
  std::ofstream(folder / "crash-1700000100-2.record", std::ios::binary)
      << "vavederezo crash record 1\nsignal 6\ncode -6\naddress 0x0\ntime 1700000100\n"
         "release vavederezo@3.2.40\nframe 0x0000000000402000\n"
      << module << "end\n";

  useDsn(dsn());
  startApp();
  auto requests = waitForRequests(2);
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_TRUE(runLoopWhileWaiting([&] { return recordsIn(folder).empty(); }, 10s));

  const char* expectedTypes[] = {"SIGSEGV", "SIGABRT"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    Envelope envelope = envelopeOf(requests[i]);
    expectOurEnvelope(requests[i], envelope);
    EXPECT_EQ(envelope.event["exception"]["values"][0]["type"], expectedTypes[i]);

    Value sdk = parsedByTheSdk(loggedBody(requests[i]), dataDir());
    EXPECT_EQ(sdk["header"]["event_id"], envelope.event["event_id"]);
    ASSERT_EQ(sdk["items"].size(), 1u);
    EXPECT_EQ(sdk["items"][0]["header"]["type"], "event");
    EXPECT_EQ(Value::parse(sdk["items"][0]["payload"].get<std::string>()), envelope.event);

    const Value& image = envelope.event["debug_meta"]["images"][0];
    EXPECT_EQ(image["code_file"], build_paths::crashChild);
    EXPECT_EQ(image["type"], "elf");
    ASSERT_TRUE(image.contains("code_id")) << image.dump();
    EXPECT_EQ(image["code_id"].get<std::string>().size(), 40u) << "a GNU build id of 20 bytes";
    EXPECT_EQ(image["debug_id"], guidOfBuildId(image["code_id"].get<std::string>()));
  }
  // The damaged texts arrive with U+FFFD in place of what was not UTF-8.
  Envelope first = envelopeOf(requests[0]);
  EXPECT_EQ(first.event["release"], "vavederezo@\xEF\xBF\xBD\xEF\xBF\xBD-broken");
  EXPECT_EQ(first.event["debug_meta"]["images"][1]["code_file"], "/opt/\xEF\xBF\xBD(/lib.so");
  EXPECT_FALSE(first.event["debug_meta"]["images"][1].contains("code_id"));
}

TEST(FatalSignalRecorder, AnAbortIsRecordedAndStillEndsTheProcess) {
  ScratchDir dir("vz-abort");
  ChildProcess child({build_paths::crashChild, (dir / "records").string(), "abort"}, dir / "child-output.txt");
  int status = child.wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  auto files = recordsIn(dir / "records");
  ASSERT_EQ(files.size(), 1u);
  std::ifstream in(files[0]);
  std::stringstream text;
  text << in.rdbuf();
  auto record = parseCrashRecord(text.str());
  ASSERT_TRUE(record.has_value()) << text.str();
  EXPECT_EQ(record->signal, SIGABRT);
  EXPECT_LE(record->code, 0) << "raised by the process itself";
  EXPECT_TRUE(record->complete);
}

TEST(CrashReportingDsn, ProjectAddressAndKeyComeFromTheDsn) {
  struct Case {
    const char* dsn;
    const char* key;
    const char* url;
  };
  for (const Case& c : {Case{"https://abc@o1.ingest.example/42", "abc", "https://o1.ingest.example/api/42/envelope/"},
                        Case{"https://abc:secret@host.example:9000/prefix/7/", "abc",
                             "https://host.example:9000/prefix/api/7/envelope/"}}) {
    auto parsed = app::CrashReportingDsn::parse(c.dsn);
    ASSERT_TRUE(parsed) << c.dsn;
    EXPECT_EQ(parsed->publicKey, c.key);
    EXPECT_EQ(parsed->envelopeUrl, c.url);
  }
  for (const char* bad : {"", "not a dsn", "https://host.example/42", "https://abc@host.example",
                          "https://abc@host.example/", "ftp://abc@host.example/42", "https://@host.example/42",
                          "http://abc@10.0.0.5/3" /* the key would travel in the clear */}) {
    EXPECT_FALSE(app::CrashReportingDsn::parse(bad)) << bad;
  }
}

TEST(CrashRecordText, CutShortRecordsAreReadAndOthersRefused) {
  auto record = parseCrashRecord(
      "vavederezo crash record 1\nsignal 6\ncode -6\naddress 0x0\ntime 1700000000\nrelease vavederezo@1\n"
      "frame 0x0000000000401000\nframe 0x0000000000402000\n"
      "map 00400000-00452000 r-xp 00001000 08:01 12 /opt/vz/my app\n");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->signal, 6);
  EXPECT_EQ(record->code, -6);
  EXPECT_EQ(record->frames, (std::vector<std::uint64_t>{0x401000, 0x402000}));
  ASSERT_EQ(record->modules.size(), 1u);
  EXPECT_EQ(record->modules[0].path, "/opt/vz/my app");
  EXPECT_EQ(record->modules[0].offset, 0x1000u);
  EXPECT_FALSE(record->complete);

  Value event = app::fatalSignalEvent({"e", "vavederezo@2", "main", std::chrono::system_clock::now()}, *record);
  EXPECT_EQ(event["exception"]["values"][0]["value"], "Aborted (sent by a process) at address 0x0");
  EXPECT_EQ(event["timestamp"], "2023-11-14T22:13:20.000Z");
  // Outermost frame first.
  EXPECT_EQ(event["exception"]["values"][0]["stacktrace"]["frames"],
            Value::array({{{"instruction_addr", "0x402000"}}, {{"instruction_addr", "0x401000"}}}));
  EXPECT_EQ(event["debug_meta"]["images"][0]["image_addr"], "0x3ff000");

  for (const char* bad : {"", "signal 11\n", "vavederezo crash record 1\ncode 1\n", "other file\nsignal 11\n"}) {
    EXPECT_FALSE(parseCrashRecord(bad)) << bad;
  }
}

}  // namespace
}  // namespace vz::testing
