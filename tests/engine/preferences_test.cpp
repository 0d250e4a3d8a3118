/*
 * Exercises vz::Preferences against real files in a scratch folder: values are written through
 * tasks run to completion, then read back, mostly by a second store opened on the same path, which
 * proves they reached the disk. Damaged content, a failed write and a process killed while writing
 * are covered too. The kill test starts this same binary again with the disabled writer test
 * selected, and passes it the path through an environment variable.
 */
#include "engine/preferences.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using vz::testing::runTask;
namespace fs = std::filesystem;

namespace {

class PreferencesTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_ / "preferences.json"; }
  vz::testing::ScratchDir dir_{"vz-prefs"};
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(PreferencesTest, ValuesSurviveANewStoreOnTheSameFile) {
  {
    vz::Preferences prefs(file());
    EXPECT_FALSE(prefs.getString("device_uuid").has_value());
    // Each task is run to its end before the next starts, so the removal finds the channel already
    // set.
    runTask(prefs.setString("device_uuid", "abc"));
    runTask(prefs.setString("channel", "develop"));
    runTask(prefs.remove("channel"));
  }
  vz::Preferences reopened(file());
  EXPECT_EQ(reopened.getString("device_uuid"), "abc");
  EXPECT_FALSE(reopened.getString("channel").has_value());
}

TEST_F(PreferencesTest, DamagedFileIsKeptAsideAndReported) {
  {
    std::ofstream out(file());
    out << R"({"device_uuid": "abc", trailing garbage)";
  }
  vz::Preferences prefs(file());
  EXPECT_FALSE(prefs.getString("device_uuid").has_value());
  ASSERT_TRUE(prefs.damagedCopy().has_value());
  // The copy has to match the damaged text byte for byte, so nothing the shop had is lost.
  EXPECT_EQ(readAll(*prefs.damagedCopy()), R"({"device_uuid": "abc", trailing garbage)");
  // Damage does not make the store read-only: a new value is saved and a further store reads it.
  runTask(prefs.setString("device_uuid", "new"));
  EXPECT_EQ(vz::Preferences(file()).getString("device_uuid"), "new");
}

TEST_F(PreferencesTest, FailedWriteIntoAFileInsteadOfAFolderKeepsTheOldValue) {
  // The store's folder is a plain file, so nothing can be created in it (root included).
  fs::path blocked = dir_ / "blocked";
  std::ofstream(blocked) << "x";
  vz::Preferences prefs(blocked / "preferences.json");
  EXPECT_ANY_THROW(runTask(prefs.setString("channel", "develop")));
  // The value in memory must not run ahead of the file: after the failed write the key is still
  // absent.
  EXPECT_FALSE(prefs.getString("channel").has_value());
}

// Run by the crash test in a child process: writes forever until killed.
TEST(PreferencesWriter, DISABLED_WritesUntilKilled) {
  const char* path = std::getenv("VZ_PREFERENCES_WRITER_FILE");
  ASSERT_NE(path, nullptr);
  vz::Preferences prefs(path);
  for (int i = 0;; ++i) {
    // One letter fills each payload, and it changes with every pass (i = 27 gives 'b'), so a mix
    // of two writes can be told apart.
    runTask(prefs.setString("payload", std::string(256 * 1024, static_cast<char>('a' + i % 26))));
    runTask(prefs.setString("counter", std::to_string(i)));
  }
}

TEST_F(PreferencesTest, CrashMidWriteLeavesACompleteFile) {
  for (int round = 0; round < 5; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child replaces itself with a new run of the test binary. If that fails, _exit ends it
    // without running the parent's fixture teardown in the copy.
    if (child == 0) {
      ::setenv("VZ_PREFERENCES_WRITER_FILE", file().c_str(), 1);
      ::execl("/proc/self/exe", "engine_tests", "--gtest_also_run_disabled_tests",
              "--gtest_filter=PreferencesWriter.DISABLED_WritesUntilKilled", nullptr);
      ::_exit(127);
    }
    // Wait until the writer has completed a first write (a slow machine may take a while to start
    // it), then let it get into its writes, killing it at a different moment each round.
    for (int i = 0; i < 1000 && !fs::exists(file()); ++i) {
      // Gives up after 1000 waits of 10 ms, about 10 s, so a writer that never starts cannot hang
      // the test.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // From 50 ms in round 0 to 198 ms in round 4.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + 37 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A failed exec (status 127) or a failed assertion in the writer ends as a normal exit, not by
    // a signal, and is caught here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own";

    vz::Preferences after(file());
    EXPECT_FALSE(after.damagedCopy().has_value()) << "round " << round;
    auto payload = after.getString("payload");
    ASSERT_TRUE(payload.has_value()) << "round " << round;
    EXPECT_EQ(payload->size(), 256u * 1024u);
    // No character differs from the first, so the payload comes from a single write.
    EXPECT_EQ(payload->find_first_not_of(payload->front()), std::string::npos);
  }
}
