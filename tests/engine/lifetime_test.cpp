// Tasks and callbacks tied to their owner: nothing of theirs runs once the owner is gone.
#include "engine/async/completion.hpp"
#include "engine/async/lifetime.hpp"
#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
#include "tests/engine/loop_helpers.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// An owner with the usual shape: a member its task writes after a wait. Its lifetime can end
// while the object stays readable, so a test can see what a stopped task would have written.
struct Owner {
  std::vector<std::string> steps;
  std::optional<vz::Lifetime> lifetime{std::in_place};

  // `held` stands for what a task keeps alive while it waits.
  asio::awaitable<void> work(vz::Completion<void> go, [[maybe_unused]] std::shared_ptr<int> held) {
    steps.push_back("started");
    try {
      co_await go.wait();
      steps.push_back("resumed");
    } catch (...) {
      steps.push_back("caught");
    }
    co_await vz::sleepFor(1ms);
    steps.push_back("finished");
  }
};

void settle() { vz::testing::runTask(vz::sleepFor(10ms)); }

TEST(Lifetime, TaskOfALiveOwnerRunsToItsEnd) {
  Owner owner;
  vz::Completion<void> go;
  owner.lifetime->spawn(owner.work(go, std::make_shared<int>(0)));
  settle();
  go.complete();
  settle();
  EXPECT_EQ(owner.steps, (std::vector<std::string>{"started", "resumed", "finished"}));
}

TEST(Lifetime, TaskStopsAtItsNextResumptionOnceTheOwnerIsGone) {
  auto resource = std::make_shared<int>(0);
  vz::Completion<void> go;
  Owner owner;
  owner.lifetime->spawn(owner.work(go, resource));
  settle();
  EXPECT_EQ(owner.steps, (std::vector<std::string>{"started"}));
  EXPECT_EQ(resource.use_count(), 2);  // the waiting task holds it
  // What the task awaits completes in the same turn its owner goes: the resumption is queued
  // while the owner still exists, and must not run all the same.
  go.complete();
  owner.lifetime.reset();
  settle();
  // Neither the code after the wait nor the catch block ran, and the task's frame is gone with
  // what it held.
  EXPECT_EQ(owner.steps, (std::vector<std::string>{"started"}));
  EXPECT_EQ(resource.use_count(), 1);
}

TEST(Lifetime, FailureOfATaskReachesTheErrorHook) {
  std::string reported;
  vz::setErrorHook([&](std::exception_ptr e) { reported = vz::errorText(e); });
  vz::Lifetime lifetime;
  lifetime.spawn([]() -> asio::awaitable<void> {
    co_await vz::sleepFor(1ms);
    throw std::runtime_error("task failed");
  }());
  vz::runLoopUntil([&] { return !reported.empty(); });
  vz::setErrorHook(nullptr);
  EXPECT_EQ(reported, "task failed");
}

TEST(Lifetime, PostedActionsAndBoundCallbacksDoNothingOnceTheOwnerIsGone) {
  std::vector<std::string> ran;
  std::function<void(int)> bound;
  std::optional<vz::DelayedAction> timer;
  {
    vz::Lifetime lifetime;
    lifetime.post([&] { ran.push_back("posted while alive"); });
    settle();
    bound = lifetime.bind([&](int value) { ran.push_back("bound " + std::to_string(value)); });
    bound(1);
    lifetime.post([&] { ran.push_back("posted, owner gone before its turn"); });
    timer.emplace(1ms, lifetime.bind([&] { ran.push_back("timer"); }));
  }
  bound(2);
  settle();
  EXPECT_EQ(ran, (std::vector<std::string>{"posted while alive", "bound 1"}));
}

TEST(Lifetime, EndStopsEverythingBeforeTheOwnerIsDestroyed) {
  std::vector<std::string> ran;
  vz::Lifetime lifetime;
  auto bound = lifetime.bind([&] { ran.push_back("bound"); });
  lifetime.post([&] { ran.push_back("posted"); });
  lifetime.end();
  bound();
  settle();
  EXPECT_TRUE(ran.empty());
}

}  // namespace
