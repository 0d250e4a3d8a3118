/*
 * Feeds made-up times of death to the page recovery policy and checks the step it answers: whether
 * to show the local failure page and how long to wait before loading again. No test sleeps,
 * because the time is an argument. One policy object lives through a whole sequence, since each
 * answer depends on the deaths and waits before it.
 */
#include "app/presentation/widgets/page_recovery_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vz::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using namespace std::chrono_literals;

struct Death {
  milliseconds at;  // since the first death
  bool failurePage;
  seconds delay;    // until the page is loaded again
};

// The deaths go to one policy in this order, so changing one entry can change what is right for
// those after it.
struct PolicyCase {
  const char* name;
  std::vector<Death> deaths;
};

const Death kAtOnce{0ms, false, 0s};

std::string describe(const Death& d) { return std::to_string(d.at.count()) + " ms"; }

TEST(PageRecoveryPolicy, DecidesEachDeathByTheDeathsBeforeIt) {
  // "Soon" is measured from the reload, not from the previous death. In the second case the death
  // at 1000 ms waits 5 s, so the reload is at 6000 ms and the death at 7000 ms comes 1 s after it.
  // The next reload is at 37000 ms, and the death at 38000 ms is the fourth within ten minutes.
  const PolicyCase cases[] = {
      {"a single death is reloaded at once", {kAtOnce}},
      {"dying again soon after the reload waits 5 s, then 30 s, then shows the local page",
       {kAtOnce, {1000ms, false, 5s}, {7000ms, false, 30s}, {38000ms, true, 60s}}},
      {"a death 30 s or more after the reload starts anew",
       {kAtOnce, {30000ms, false, 0s}, {59999ms, false, 5s}}},
      {"just under 30 s after the reload still counts as soon",
       {kAtOnce, {29999ms, false, 5s}}},
      {"a death while a reload is still awaited continues the sequence",
       {kAtOnce, {1000ms, false, 5s}, {2000ms, false, 30s}}},
      {"four deaths within ten minutes show the local page however far apart",
       {kAtOnce, {120000ms, false, 0s}, {240000ms, false, 0s}, {599999ms, true, 60s}}},
      {"the fourth death ten minutes after the first is one of three",
       {kAtOnce, {120000ms, false, 0s}, {240000ms, false, 0s}, {600000ms, false, 0s}}},
      {"while the page keeps failing, each attempt that dies shows the local page again",
       {kAtOnce, {1000ms, false, 5s}, {7000ms, false, 30s}, {38000ms, true, 60s}, {99000ms, true, 60s},
        {160000ms, true, 60s}}},
      {"a page that lived long enough after the local page is reloaded at once again",
       {kAtOnce, {1000ms, false, 5s}, {7000ms, false, 30s}, {38000ms, true, 60s}, {700000ms, false, 0s}}},
      {"only the latest deaths count: an old one leaves the window",
       {kAtOnce, {1000ms, false, 5s}, {7000ms, false, 30s}, {38000ms, true, 60s}, {639000ms, false, 0s},
        {640000ms, false, 5s}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageRecoveryPolicy policy;
    auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    for (const auto& death : c.deaths) {
      SCOPED_TRACE(describe(death));
      EXPECT_EQ(policy.onPageProcessDied(start + death.at), (PageRecoveryStep{death.failurePage, death.delay}));
    }
  }
}

TEST(PageRecoveryPolicy, APageThatDiesForEverKeepsItsRecordSmallAndItsWaitsBounded) {
  PageRecoveryPolicy policy;
  auto now = std::chrono::steady_clock::time_point{};
  for (int i = 0; i < 100000; ++i) {
    auto step = policy.onPageProcessDied(now);
    ASSERT_LE(step.delay, seconds(60));
    // Indexes 0 to 2 are the three ordinary reloads. From the fourth death on, deaths are at most
    // 60.5 s apart, so four always fall within ten minutes.
    if (i >= 3) {
      ASSERT_TRUE(step.showFailurePage) << i;
    }
    now += step.delay + milliseconds(500);  // each attempt dies half a second after its reload
  }
  EXPECT_LE(sizeof(PageRecoveryPolicy), 256u);
}

TEST(PageRecoveryPolicy, TakesItsScheduleFromTheConstructor) {
  PageRecoverySchedule quick;
  quick.reloadDelays = {milliseconds(0), milliseconds(50), milliseconds(100)};
  quick.failingRetry = milliseconds(200);
  PageRecoveryPolicy policy(quick);
  auto now = std::chrono::steady_clock::time_point{};
  // Each death comes 10 ms after the reload before it: reloads at 0, 60 and 170 ms, deaths at 10,
  // 70 and 180 ms. The fourth uses failingRetry.
  EXPECT_EQ(policy.onPageProcessDied(now), (PageRecoveryStep{false, milliseconds(0)}));
  EXPECT_EQ(policy.onPageProcessDied(now + 10ms), (PageRecoveryStep{false, milliseconds(50)}));
  EXPECT_EQ(policy.onPageProcessDied(now + 70ms), (PageRecoveryStep{false, milliseconds(100)}));
  EXPECT_EQ(policy.onPageProcessDied(now + 180ms), (PageRecoveryStep{true, milliseconds(200)}));
}

}  // namespace
}  // namespace vz::app
