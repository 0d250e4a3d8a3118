// GLib's main loop driving the engine's Asio loop on one thread: both kinds of timers and
// descriptors wake the process, and neither loop starves the other. No display needed.
#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
#include "engine/linux/glib_asio_loop.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <glib-unix.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace vz::gtk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class GlibAsioLoopTest : public ::testing::Test {
 public:
  void SetUp() override {
    GlibAsioLoop::install();
    mainLoop = g_main_loop_new(nullptr, FALSE);
    // A loop that never wakes up again fails here instead of hanging the suite.
    failsafe = g_timeout_add_seconds(
        10,
        [](gpointer self) -> gboolean {
          auto* test = static_cast<GlibAsioLoopTest*>(self);
          test->timedOut = true;
          test->failsafe = 0;
          g_main_loop_quit(test->mainLoop);
          return G_SOURCE_REMOVE;
        },
        this);
  }
  void TearDown() override {
    if (failsafe != 0) g_source_remove(failsafe);
    g_main_loop_unref(mainLoop);
  }
  void run() {
    g_main_loop_run(mainLoop);
    ASSERT_FALSE(timedOut) << "the loop stopped waking up";
  }
  void quit() { g_main_loop_quit(mainLoop); }

  GMainLoop* mainLoop = nullptr;
  guint failsafe = 0;
  bool timedOut = false;
};

TEST_F(GlibAsioLoopTest, AsioTimerFiresWhileGlibRunsTheLoop) {
  auto start = Clock::now();
  Clock::time_point fired;
  spawn([](GlibAsioLoopTest* test, Clock::time_point* fired) -> asio::awaitable<void> {
    co_await sleepFor(50ms);
    *fired = Clock::now();
    test->quit();
  }(this, &fired));
  run();
  EXPECT_GE(fired - start, 50ms);
}

TEST_F(GlibAsioLoopTest, GlibTimeoutFiresWhileAnAsioTaskWaits) {
  bool glibFired = false;
  bool asioDone = false;
  g_timeout_add(
      20,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &glibFired);
  spawn([](GlibAsioLoopTest* test, bool* glibFired, bool* done) -> asio::awaitable<void> {
    co_await sleepFor(200ms);
    *done = true;
    // The GLib timeout, due much earlier, ran while this task was waiting.
    EXPECT_TRUE(*glibFired);
    test->quit();
  }(this, &glibFired, &asioDone));
  run();
  EXPECT_TRUE(asioDone);
}

TEST_F(GlibAsioLoopTest, DescriptorWatchedByGlibWakesTheSleepingLoop) {
  std::array<int, 2> pipe{};
  ASSERT_EQ(::pipe(pipe.data()), 0);
  GIOChannel* channel = g_io_channel_unix_new(pipe[0]);
  g_io_add_watch(
      channel, G_IO_IN,
      [](GIOChannel*, GIOCondition, gpointer self) -> gboolean {
        static_cast<GlibAsioLoopTest*>(self)->quit();
        return G_SOURCE_REMOVE;
      },
      this);
  // The write comes from outside the process's loops (a thread stands in for another program)
  // after the loop went to sleep: only the mirrored descriptor can wake it, since neither GLib
  // nor Asio has a timer due before the failsafe.
  int writeEnd = pipe[1];
  std::thread writer([writeEnd] {
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(::write(writeEnd, "x", 1), 1);
  });
  auto start = Clock::now();
  run();
  EXPECT_GE(Clock::now() - start, 50ms);
  writer.join();
  g_io_channel_unref(channel);
  ::close(pipe[0]);
  ::close(pipe[1]);
}

TEST_F(GlibAsioLoopTest, TaskThatKeepsPostingItselfDoesNotStarveGlib) {
  bool stop = false;
  long turns = 0;
  spawn([](bool* stop, long* turns) -> asio::awaitable<void> {
    while (!*stop) {
      ++*turns;
      co_await asio::post(loop(), asio::use_awaitable);
    }
  }(&stop, &turns));
  g_timeout_add(
      50,
      [](gpointer self) -> gboolean {
        static_cast<GlibAsioLoopTest*>(self)->quit();
        return G_SOURCE_REMOVE;
      },
      this);
  run();
  stop = true;
  EXPECT_GT(turns, 100);
  // Let the task see the stop before the next test.
  for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
}

TEST_F(GlibAsioLoopTest, TcpRoundTripCompletesUnderGlib) {
  std::string answer;
  spawn([](GlibAsioLoopTest* test, std::string* answer) -> asio::awaitable<void> {
    asio::ip::tcp::acceptor acceptor(loop(), {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket client(loop());
    co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
    auto server = co_await acceptor.async_accept(asio::use_awaitable);
    co_await asio::async_write(client, asio::buffer(std::string("06 01")), asio::use_awaitable);
    std::array<char, 5> buffer{};
    co_await asio::async_read(server, asio::buffer(buffer), asio::use_awaitable);
    answer->assign(buffer.data(), buffer.size());
    test->quit();
  }(this, &answer));
  run();
  EXPECT_EQ(answer, "06 01");
}

TEST_F(GlibAsioLoopTest, ThrowingHandlersReachTheErrorHookAndBothLoopsGoOn) {
  std::vector<std::string> reported;
  setErrorHook([&](std::exception_ptr e) { reported.push_back(errorText(e)); });
  // One throws while the loop sleeps in Asio (run), one while it drains ready handlers (poll).
  asio::post(loop(), [] { throw std::runtime_error("posted handler failed"); });
  asio::steady_timer failing(loop(), 5ms);
  failing.async_wait([](const std::error_code&) { throw std::runtime_error("timer failed"); });
  bool asioLater = false;
  bool glibLater = false;
  // If a pass had kept its nesting depth after a throw, every later poll would be GLib's alone and
  // this Asio timer would never fire.
  spawn([](bool* asioLater) -> asio::awaitable<void> {
    co_await sleepFor(30ms);
    *asioLater = true;
  }(&asioLater));
  g_timeout_add(
      60,
      [](gpointer self) -> gboolean {
        static_cast<GlibAsioLoopTest*>(self)->quit();
        return G_SOURCE_REMOVE;
      },
      this);
  g_timeout_add(
      40,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &glibLater);
  run();
  setErrorHook(nullptr);
  EXPECT_TRUE(asioLater);
  EXPECT_TRUE(glibLater);
  EXPECT_EQ(reported, (std::vector<std::string>{"posted handler failed", "timer failed"}));
}

// Counts GLib's iterations: GLib prepares every source once per iteration.
struct IterationCounter {
  GSource source;
  int iterations;
};

GSourceFuncs iterationCounterFuncs = {
    [](GSource* source, gint* timeout) -> gboolean {
      ++reinterpret_cast<IterationCounter*>(source)->iterations;
      *timeout = -1;
      return FALSE;
    },
    [](GSource*) -> gboolean { return FALSE; },
    [](GSource*, GSourceFunc, gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
    nullptr, nullptr, nullptr};

TEST_F(GlibAsioLoopTest, DescriptorNumberReusedForAFileDoesNotKeepTheLoopAwake) {
  auto* counter = reinterpret_cast<IterationCounter*>(
      g_source_new(&iterationCounterFuncs, sizeof(IterationCounter)));
  counter->iterations = 0;
  g_source_attach(&counter->source, nullptr);
  auto quitAfter = [this](guint ms) {
    g_timeout_add(
        ms,
        [](gpointer self) -> gboolean {
          static_cast<GlibAsioLoopTest*>(self)->quit();
          return G_SOURCE_REMOVE;
        },
        this);
  };
  // GLib watches a pipe, which the loop mirrors into its epoll set.
  std::array<int, 2> pipe{};
  ASSERT_EQ(::pipe(pipe.data()), 0);
  g_unix_fd_add(pipe[0], G_IO_IN, [](gint, GIOCondition, gpointer) -> gboolean { return G_SOURCE_REMOVE; },
                nullptr);
  quitAfter(30);
  run();
  // Another thread closes the pipe and opens a file that gets the same number (as WebKit's
  // memory monitor does with /proc files) before GLib drops its watch. epoll takes no regular
  // file: taking the number out of the set fails with EPERM.
  int file = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::dup2(file, pipe[0]), pipe[0]);
  ::close(file);

  quitAfter(300);
  run();  // GLib sees the file readable, runs the watch, which ends
  // Nothing is due for 300 ms: a loop that counted the number as unwatched would wake every
  // 10 ms for ever.
  EXPECT_LE(counter->iterations, 10);

  g_source_destroy(&counter->source);
  g_source_unref(&counter->source);
  ::close(pipe[0]);
  ::close(pipe[1]);
}

}  // namespace
}  // namespace vz::gtk
