/*
 * Runs the traffic logger against real files in a scratch folder and checks what ends up on disk.
 * The fixture redirects the documents, support and temporary folders through environment
 * variables, so these must be set before a logger resolves its path. A test then creates a logger,
 * usually calls reset() to begin a new file, logs some bytes and waits for drained() before it
 * reads the lines back. Further tests cover the choice of folder, a log that cannot be opened, and
 * the timestamp format.
 */
#include "zvt/zvt_traffic_logger.hpp"

#include "engine/async/loop.hpp"
#include "engine/debug_log.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/zvt/hex_bytes.hpp"
#include "zvt/local_date_time.hpp"
#include "zvt/log_paths.hpp"

#include "tests/support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace vz::zvt {
namespace {

namespace fs = std::filesystem;
using vz::testing::bytes;
using vz::testing::runTask;

std::vector<std::string> readLines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Group 1 is the optional microsecond part and group 2 the text after the timestamp, so tests that
// compare bodies must read m[2].
const std::regex kTrafficLine(
    R"(^\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(\d{3})?\] (.*)$)");
const std::regex kHeaderLine(
    R"(^=== Traffic session \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(\d{3})? ===$)");

// Points the documents, support and temporary folders into a fresh folder of this test.
class TrafficLogTest : public ::testing::Test {
 protected:
  // Every variable a test sets or unsets is saved before the first change; HOME and
  // XDG_CONFIG_HOME are saved because one test removes them. Only tmp is created here: docs and
  // support stay absent, so tests can put a plain file in their place and the logger has to create
  // its own folders.
  void SetUp() override {
    fs::create_directories(root_ / "tmp");
    saveEnv("HOME");
    saveEnv("XDG_DOCUMENTS_DIR");
    saveEnv("XDG_CONFIG_HOME");
    saveEnv("VAVEDEREZO_SUPPORT_DIR");
    saveEnv("TMPDIR");
    ::setenv("XDG_DOCUMENTS_DIR", (root_ / "docs").c_str(), 1);
    ::setenv("VAVEDEREZO_SUPPORT_DIR", (root_ / "support").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  }
  // The environment belongs to the whole process, so a value left behind would send later tests to
  // this test's folder. A variable that was unset before is unset again, not set to an empty
  // string.
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void saveEnv(const std::string& name) {
    // The value is copied into a string at once, because a later setenv may invalidate the pointer
    // from getenv.
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }

  vz::testing::ScratchDir root_{"zvt-log-test"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(TrafficLogTest, ResetStartsAFileWithAHeaderAndLinesFollowInOrder) {
  auto logger = ZvtTrafficLogger::create();
  runTask(logger->reset());
  logger->logBytes("from client", bytes("80 00 00"), "IN");
  logger->logBytes("Queue Outbound", bytes("02 00 03 80 00 00 83"), "OUT");
  logger->logBytes("from client", {}, "IN");
  logger->logBytes("ACK für STX-Frame", bytes("06"), "OUT");
  // logBytes() is not awaited, so the file is read only after drained() has finished.
  runTask(logger->drained());

  const fs::path file = root_ / "docs" / "logs" / "zvt_traffic.log";
  ASSERT_EQ(logger->filePath(), file);
  const auto lines = readLines(file);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(std::regex_match(lines[0], kHeaderLine)) << lines[0];
  const char* bodies[] = {"IN from client [80 00 00]", "OUT Queue Outbound [02 00 03 80 00 00 83]",
                          "IN from client []", "OUT ACK für STX-Frame [06]"};
  // lines[0] is the header, so body i is found at lines[i + 1].
  for (int i = 0; i < 4; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i + 1], m, kTrafficLine)) << lines[i + 1];
    EXPECT_EQ(m[2].str(), bodies[i]);
  }
  // No probe file may remain beside the log.
  EXPECT_FALSE(fs::exists(root_ / "docs" / "logs" / ".zvt_write_probe"));
}

// Both loggers resolve to the same file. After the second reset() two lines are left, its header
// and its own entry; without truncation there would be four.
TEST_F(TrafficLogTest, ANewStartTruncatesTheOldLines) {
  auto first = ZvtTrafficLogger::create();
  runTask(first->reset());
  first->logBytes("from client", bytes("06 00 00"), "IN");
  runTask(first->drained());

  auto second = ZvtTrafficLogger::create();
  runTask(second->reset());
  second->logBytes("from client", bytes("06 02 00"), "IN");
  runTask(second->drained());

  const auto lines = readLines(root_ / "docs" / "logs" / "zvt_traffic.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], kHeaderLine));
  EXPECT_NE(lines[1].find("] IN from client [06 02 00]"), std::string::npos);
}

// Without reset() the existing content is kept, but a header still goes in before the first entry:
// old line, header, entry make three.
TEST_F(TrafficLogTest, LinesBeforeAnyResetAppendToTheFile) {
  fs::create_directories(root_ / "docs" / "logs");
  { std::ofstream(root_ / "docs" / "logs" / "zvt_traffic.log") << "earlier line\n"; }
  auto logger = ZvtTrafficLogger::create();
  logger->logBytes("from client", bytes("06 B0 00"), "IN");
  runTask(logger->drained());
  const auto lines = readLines(root_ / "docs" / "logs" / "zvt_traffic.log");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier line");
  EXPECT_TRUE(std::regex_match(lines[1], kHeaderLine));
  EXPECT_NE(lines[2].find("] IN from client [06 B0 00]"), std::string::npos);
}

// A raw line break in the label would add a third line that looks like an entry of its own. The
// break is written as a backslash and n, and the escape byte as the text \x1B, which keeps the
// count at header plus one.
TEST_F(TrafficLogTest, ALabelWithLineBreaksAndControlCharactersStaysOneLine) {
  auto logger = ZvtTrafficLogger::create();
  runTask(logger->reset());
  logger->logBytes("Drucker\n[2024-01-01] OUT forged\x1b[2K", bytes("06 D1"), "OUT");
  runTask(logger->drained());
  const auto lines = readLines(*logger->filePath());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("] OUT Drucker\\n[2024-01-01] OUT forged\\x1B[2K [06 D1]"), std::string::npos) << lines[1];
}

TEST_F(TrafficLogTest, LinesAfterDisposeAreDropped) {
  auto logger = ZvtTrafficLogger::create();
  runTask(logger->reset());
  logger->logBytes("from client", bytes("01"), "IN");
  // There is no drained() before dispose(), so the [01] entry being in the file shows that
  // dispose() still writes what was logged earlier. Calling drained() afterwards must still
  // complete.
  runTask(logger->dispose());
  logger->logBytes("from client", bytes("02"), "IN");
  runTask(logger->drained());
  const auto lines = readLines(root_ / "docs" / "logs" / "zvt_traffic.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("[01]"), std::string::npos);
}

// With all three variables gone no documents folder can be found, and the support folder set by
// the fixture takes over.
TEST_F(TrafficLogTest, WithoutDocumentsFolderTheLogGoesToSupportLogs) {
  ::unsetenv("XDG_DOCUMENTS_DIR");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(runTask(resolveZvtLogDirectory()), root_ / "support" / "logs");
}

TEST_F(TrafficLogTest, WithoutAWritableCandidateTheLogGoesToTheTemporaryFolder) {
  // A file where the documents folder should be: nothing can be created below it.
  { std::ofstream(root_ / "docs") << "not a folder"; }
  // The support folder is still usable here, so this result shows that it stands in for an unknown
  // documents folder, not for one that cannot be written. The log then lies directly in tmp,
  // without a logs subfolder.
  EXPECT_EQ(runTask(resolveZvtLogDirectory()), root_ / "tmp");

  auto logger = ZvtTrafficLogger::create();
  runTask(logger->reset());
  EXPECT_EQ(logger->filePath(), root_ / "tmp" / "zvt_traffic.log");
}

TEST_F(TrafficLogTest, ALogThatCannotBeOpenedIsReportedOnceOnTheDebugConsole) {
  { std::ofstream(root_ / "docs") << "not a folder"; }
  { std::ofstream(root_ / "support") << "not a folder"; }
  // The temporary folder is usable, but the log's name there is taken by a folder.
  fs::create_directories(root_ / "tmp" / "zvt_traffic.log");
  std::vector<std::string> console;
  // The sink holds a reference to the local console vector, so it has to be cleared before the
  // test ends.
  setDebugLogSink([&](std::string_view line) { console.emplace_back(line); });

  auto logger = ZvtTrafficLogger::create();
  runTask(logger->reset());
  logger->logBytes("from client", bytes("06 01 00"), "IN");
  runTask(logger->drained());
  runTask(logger->reset());  // the next server start fails the same way
  setDebugLogSink({});

  // After a failed open there is no path to report. The exact comparison of console proves that
  // neither the logged line nor the second reset() repeats the message.
  EXPECT_FALSE(logger->filePath().has_value());
  EXPECT_EQ(console, (std::vector<std::string>{"ZVT traffic log cannot be written, continuing without it: " +
                                               (root_ / "tmp" / "zvt_traffic.log").string() +
                                               ": Is a directory"}));
}

// Milliseconds are written with three digits in each case; three more follow when the remainder
// below a millisecond is not zero. So 120457 gives .120457, 120000 gives .120, and 7 gives
// .000007. That is why the patterns for log lines treat the last three digits as optional.
TEST(LocalDateTime, WritesMicrosecondsOnlyWhenTheyAreNotZero) {
  LocalDateTime t{2024, 3, 3, 14, 5, 9, 120457};
  EXPECT_EQ(t.toIso8601(), "2024-03-03T14:05:09.120457");
  t.microsecond = 120000;
  EXPECT_EQ(t.toIso8601(), "2024-03-03T14:05:09.120");
  t.microsecond = 0;
  EXPECT_EQ(t.toIso8601(), "2024-03-03T14:05:09.000");
  t.microsecond = 7;
  EXPECT_EQ(t.toIso8601(), "2024-03-03T14:05:09.000007");
}

}  // namespace
}  // namespace vz::zvt
