// One shell per data folder on Linux: a later start hands its arguments to the running shell; a
// killed shell's lock and socket file never block the next start; folders are claimed one by one;
// a lock that cannot be written or a shell that does not answer are said, within the limit.
#include "engine/shell_instance.hpp"

#include "tests/engine/loop_helpers.hpp"

#include <asio/post.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The address of a data folder's hand-over socket.
sockaddr_un shellSocketAddress(const fs::path& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (folder / "shell.socket").string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

class ShellInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "shell-instance.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // A later start of the same process's shell: on a thread of its own, while this thread runs the
  // loop that serves the running shell.
  std::unique_ptr<ShellInstance> laterStart(const fs::path& folder, std::vector<std::string> arguments,
                                            std::chrono::milliseconds limit = kHandOverLimit) {
    std::unique_ptr<ShellInstance> claimed;
    std::atomic<bool> done{false};
    std::thread later([&] {
      claimed = claimDataFolder(folder, arguments, limit);
      done = true;
      asio::post(loop(), [] {});  // wakes the loop to see it
    });
    testing::waitUntil([&] { return done.load(); }, limit + 2s);
    later.join();
    return claimed;
  }

  fs::path root_;
};

TEST_F(ShellInstanceTest, ALaterStartHandsItsArgumentsToTheRunningShellAndGetsNoClaim) {
  auto first = claimDataFolder(root_ / "data", {});
  ASSERT_NE(first, nullptr);
  std::vector<HandOver> taken;
  first->onLaterStart([&](const HandOver& handOver) { taken.push_back(handOver); });

  EXPECT_EQ(laterStart(root_ / "data", {"--kiosk", "Grüße"}), nullptr);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].pid, ::getpid());
  EXPECT_EQ(taken[0].arguments, (std::vector<std::string>{"--kiosk", "Grüße"}));
  // Again: the shell keeps listening.
  EXPECT_EQ(laterStart(root_ / "data", {}), nullptr);
  EXPECT_EQ(taken.size(), 2u);
}

// Whatever else reaches the socket (a line that is not a hand-over, a client that sends nothing)
// is not taken and does not keep a later start from being served.
TEST_F(ShellInstanceTest, TheSocketTakesNothingButAHandOverAndServesStartsBesideASilentClient) {
  auto first = claimDataFolder(root_ / "data", {});
  ASSERT_NE(first, nullptr);
  int taken = 0;
  first->onLaterStart([&](const HandOver&) { ++taken; });
  auto connectToShell = [&] {
    int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = shellSocketAddress(root_ / "data");
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return client;
  };
  int silent = connectToShell();
  int other = connectToShell();
  const std::string notAHandOver = "{\"pid\":\"1\"}\n";
  ASSERT_EQ(::write(other, notAHandOver.data(), notAHandOver.size()), static_cast<ssize_t>(notAHandOver.size()));
  char answer[16];
  ssize_t n = 1;
  // The shell closes that connection without an answer.
  ASSERT_TRUE(testing::waitUntil([&] {
    n = ::recv(other, answer, sizeof answer, MSG_DONTWAIT);
    return n >= 0;
  }));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(laterStart(root_ / "data", {}), nullptr);
  EXPECT_EQ(taken, 1);
  ::close(other);
  ::close(silent);
}

TEST_F(ShellInstanceTest, TheLockAndSocketFileOfAKilledShellDoNotBlockTheNextStart) {
  fs::create_directories(root_ / "data");
  // What a killed shell leaves: its pid in the lock file, and a socket file nobody listens on.
  std::FILE* lock = std::fopen((root_ / "data" / "shell.lock").c_str(), "w");
  std::fputs("99999\n", lock);
  std::fclose(lock);
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = shellSocketAddress(root_ / "data");
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);

  auto start = std::chrono::steady_clock::now();
  auto next = claimDataFolder(root_ / "data", {});
  ASSERT_NE(next, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kHandOverLimit);
  // The socket is its own now.
  int taken = 0;
  next->onLaterStart([&](const HandOver&) { ++taken; });
  EXPECT_EQ(laterStart(root_ / "data", {}), nullptr);
  EXPECT_EQ(taken, 1);
}

TEST_F(ShellInstanceTest, AnEndedShellLeavesTheFolderToTheNextStart) {
  claimDataFolder(root_ / "data", {}).reset();
  EXPECT_FALSE(fs::exists(root_ / "data" / "shell.socket"));
  EXPECT_NE(claimDataFolder(root_ / "data", {}), nullptr);
}

TEST_F(ShellInstanceTest, ShellsOfDifferentFoldersRunSideBySide) {
  auto one = claimDataFolder(root_ / "one", {});
  auto other = claimDataFolder(root_ / "other", {});
  EXPECT_NE(one, nullptr);
  EXPECT_NE(other, nullptr);
}

TEST_F(ShellInstanceTest, AFolderTooDeepForASocketPathStillTakesHandOvers) {
  fs::path deep = root_;
  while (deep.string().size() < 150) deep /= "Filiale-Hauptstrasse";
  auto first = claimDataFolder(deep, {});
  ASSERT_NE(first, nullptr);
  int taken = 0;
  first->onLaterStart([&](const HandOver&) { ++taken; });
  EXPECT_EQ(laterStart(deep, {"x"}), nullptr);
  EXPECT_EQ(taken, 1);
}

TEST_F(ShellInstanceTest, ALockFileThatCannotBeWrittenIsSaidAndNoShellStarts) {
  fs::create_directories(root_ / "data" / "shell.lock");  // a folder where the lock file belongs
  try {
    claimDataFolder(root_ / "data", {});
    FAIL() << "claimed a folder whose lock cannot be written";
  } catch (const ShellClaimError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write the lock file " + (root_ / "data" / "shell.lock").string() +
                                         ": Is a directory (without it a second shell could run on the same data folder)");
  }
}

TEST_F(ShellInstanceTest, ArgumentsTooLongToHandOverAreSaidAtOnceButTakeNothingFromAFirstStart) {
  auto first = claimDataFolder(root_ / "data", {std::string(kMaxHandOverSize, 'a')});
  ASSERT_NE(first, nullptr);
  try {
    claimDataFolder(root_ / "data", {std::string(kMaxHandOverSize, 'a')});
    FAIL() << "a hand-over longer than the shell reads";
  } catch (const ShellClaimError& e) {
    // The size counts the pid and the desktop's token too.
    EXPECT_THAT(std::string(e.what()), ::testing::MatchesRegex("the arguments are too long to hand over to the "
                                                               "running shell \\(65[0-9]{3} bytes, at most 65536\\)"));
  }
}

// A shell that holds the lock but does not answer (stopped, hung, or its socket gone): the later
// start says so once its limit has passed, and starts no second shell.
TEST_F(ShellInstanceTest, AShellThatDoesNotAnswerIsSaidAfterTheLimit) {
  struct Case {
    const char* name;
    bool listening;
  };
  for (const Case& c : {Case{"no socket", false}, Case{"socket that never accepts", true}}) {
    SCOPED_TRACE(c.name);
    fs::path folder = root_ / c.name;
    fs::create_directories(folder);
    int lock = ::open((folder / "shell.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::write(lock, "4242\n", 5), 5);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    int listener = -1;
    if (c.listening) {
      listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address = shellSocketAddress(folder);
      ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(::listen(listener, 4), 0);
    }
    auto start = std::chrono::steady_clock::now();
    try {
      claimDataFolder(folder, {}, 400ms);
      FAIL() << "claimed or handed over to a shell that does not answer";
    } catch (const ShellClaimError& e) {
      EXPECT_EQ(std::string(e.what()), "the shell already running for the data folder " + folder.string() +
                                           " (pid 4242) does not answer within 400 ms; not starting a second one");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, 350ms);
    if (listener >= 0) ::close(listener);
    ::close(lock);
  }
}

TEST(ShellHandOverTest, ALineReadsBackAsTheHandOverItCarries) {
  HandOver handOver{1234, {"--data-dir", "C:\\Kassen", "line\nbreak"}, "shop-terminal-1_TIME42"};
  auto line = encodeHandOver(handOver);
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  auto decoded = decodeHandOver(line);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pid, 1234);
  EXPECT_EQ(decoded->arguments, handOver.arguments);
  EXPECT_EQ(decoded->activationToken, handOver.activationToken);
  EXPECT_EQ(handOverTakenLine(*decoded),
            "A second start (pid 1234) handed over its arguments [\"--data-dir\",\"C:\\\\Kassen\",\"line\\nbreak\"]: "
            "raising the window");
}

TEST(ShellHandOverTest, TextThatIsNotAHandOverIsRefused) {
  const std::string tooLong = R"({"pid":1,"arguments":[")" + std::string(kMaxHandOverSize, 'a') +
                              R"("],"activationToken":""})";
  for (const std::string& text : {std::string(""), std::string("taken\n"), std::string("[1,2]"),
                                  std::string(R"({"pid":"1","arguments":[],"activationToken":""})"),
                                  std::string(R"({"pid":1,"arguments":[1],"activationToken":""})"),
                                  std::string(R"({"pid":1,"arguments":"a","activationToken":""})"),
                                  std::string(R"({"pid":1,"arguments":[]})"),
                                  std::string(R"({"pid":1,"arguments":[],"activationToken":""}garbage)"),
                                  tooLong}) {
    EXPECT_FALSE(decodeHandOver(text)) << text.substr(0, 80);
  }
}

}  // namespace
}  // namespace vz
