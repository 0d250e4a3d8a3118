/*
 * Exercises the coroutine tools on the engine's loop: completions, time limits, delayed actions
 * and the hook for escaped exceptions. Each test drives the loop itself, with runTask for one
 * awaitable or runLoopUntil for a condition. The error hook is global and captures locals by
 * reference here, so each test that sets it clears it before those locals go.
 */
#include "engine/async/completion.hpp"
#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
#include "tests/engine/loop_helpers.hpp"

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;
using vz::testing::runTask;

TEST(Completion, WaitersResumeWithTheFirstValueInTheOrderTheyWaited) {
  vz::Completion<int> done;
  std::vector<std::string> seen;
  for (std::string name : {"first", "second"}) {
    // The coroutine gets its state as parameters, which are kept in its frame. Captures would sit
    // in the temporary lambda object, which is gone by the time the wait resumes.
    vz::spawn([](vz::Completion<int> c, std::vector<std::string>& out,
                 std::string n) -> asio::awaitable<void> {
      int v = co_await c.wait();
      out.push_back(n + "=" + std::to_string(v));
    }(done, seen, name));
  }
  vz::spawn([](vz::Completion<int> c) -> asio::awaitable<void> {
    // The pause lets both waiters suspend before the value arrives.
    co_await vz::sleepFor(5ms);
    c.complete(42);
    // Must change nothing: both waiters report 42, not 7.
    c.complete(7);
  }(done));
  vz::runLoopUntil([&] { return seen.size() == 2; });
  EXPECT_EQ(seen, (std::vector<std::string>{"first=42", "second=42"}));
}

TEST(Completion, FailureReachesTheWaiter) {
  vz::Completion<void> failed;
  // Fails before anybody waits, so the completion has to keep the error for a later wait.
  failed.fail(std::make_exception_ptr(std::runtime_error("boom")));
  EXPECT_TRUE(failed.isCompleted());
  EXPECT_THROW(runTask(failed.wait()), std::runtime_error);
}

TEST(WithTimeout, ExpiresWithTheGivenTextAndCancelsTheWait) {
  vz::Completion<int> never;
  auto started = std::chrono::steady_clock::now();
  try {
    runTask(vz::withTimeout(never.wait(), 30ms, "no answer"));
    FAIL() << "expected a timeout";
  } catch (const vz::TimeoutError& e) {
    EXPECT_STREQ(e.what(), "TimeoutException: no answer");
  }
  // Only the lower bound is checked, since a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);
}

TEST(WithTimeout, AnswerInTimeIsReturned) {
  vz::Completion<std::string> answer;
  // The action completes its own copy of `answer`, which wakes the wait on the original because
  // copies share one state.
  vz::DelayedAction later(5ms, [answer]() mutable { answer.complete("ok"); });
  EXPECT_EQ(runTask(vz::withTimeout(answer.wait(), 5s, "no answer")), "ok");
}

TEST(WithTimeout, EarlyFailureIsReportedAtOnceWithItsOwnError) {
  auto failing = []() -> asio::awaitable<int> {
    co_await vz::sleepFor(1ms);
    throw std::runtime_error("connection refused");
  };
  auto started = std::chrono::steady_clock::now();
  try {
    runTask(vz::withTimeout(failing(), 10s, "no answer"));
    FAIL() << "expected the task's failure";
  } catch (const vz::TimeoutError&) {
    FAIL() << "the task's own failure was replaced by a timeout";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "connection refused");
  }
  // Far below the limit: the failure did not wait for the timer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(WithTimeout, VoidTaskCompletes) {
  vz::Completion<void> done;
  vz::DelayedAction later(2ms, [done]() mutable { done.complete(); });
  runTask(vz::withTimeout(done.wait(), 5s, "no answer"));
  EXPECT_TRUE(done.isCompleted());
}

TEST(DelayedAction, RunsOnceUnlessCancelled) {
  int runs = 0;
  vz::DelayedAction kept(5ms, [&] { ++runs; });
  // Adds 100 so that a wrong run can be told apart: 101 would mean the dropped action ran, 2 that
  // the kept one ran twice.
  vz::DelayedAction dropped(1ms, [&] { runs += 100; });
  dropped.cancel();
  EXPECT_FALSE(dropped.isPending());
  // Runs the loop well past both delays, so a cancelled action would have had its turn.
  runTask(vz::sleepFor(20ms));
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(kept.isPending());
}

TEST(Spawn, EscapingFailureReachesTheErrorHook) {
  std::string reported;
  vz::setErrorHook([&](std::exception_ptr e) { reported = vz::errorText(e); });
  vz::spawn([]() -> asio::awaitable<void> {
    co_await vz::sleepFor(1ms);
    throw std::runtime_error("task failed");
  }());
  vz::runLoopUntil([&] { return !reported.empty(); });
  vz::setErrorHook(nullptr);
  EXPECT_EQ(reported, "task failed");
}

TEST(Loop, AThrowingHandlerReachesTheErrorHookAndTheLoopGoesOn) {
  std::vector<std::string> reported;
  vz::setErrorHook([&](std::exception_ptr e) { reported.push_back(vz::errorText(e)); });
  bool later = false;
  asio::post(vz::loop(), [] { throw std::runtime_error("posted handler failed"); });
  // Set after the throwing handler was posted; its firing shows that the loop survived the
  // exception.
  vz::DelayedAction timer(2ms, [&] { later = true; });
  vz::runLoopUntil([&] { return later; });
  vz::setErrorHook(nullptr);
  EXPECT_TRUE(later);
  EXPECT_EQ(reported, (std::vector<std::string>{"posted handler failed"}));
}
