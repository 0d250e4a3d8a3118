#include "engine/loading_indicator_wave.hpp"
#include "engine/settings.hpp"

#include <gtest/gtest.h>

namespace vz::testing {
namespace {

using namespace std::chrono_literals;
using Clock = IndicatorMotion::Clock;

// The wave's still frame: all three bars down, of one height.
void expectStill(const std::array<IndicatorBar, 3>& bars) {
  for (const auto& bar : bars) {
    EXPECT_DOUBLE_EQ(bar.y, bars[0].y);
    EXPECT_DOUBLE_EQ(bar.height, bars[0].height);
  }
}

TEST(IndicatorMotionTest, MovesForItsTimeThenRestsAtTheEndOfAWholeWaveOnTheStillFrame) {
  const Clock::time_point t0{};
  IndicatorMotion motion;
  motion.setMovesFor(3s);
  motion.start(t0);
  expectStill(loadingIndicatorBars(50, 200, 200, motion.seconds(t0)));
  // Mid-wave the bars differ; 3 s is inside the third wave (1.2 s each), so it rests at 3.6 s.
  EXPECT_TRUE(motion.moving(t0 + 3s));
  const auto midWave = loadingIndicatorBars(50, 200, 200, motion.seconds(t0 + 3s));
  EXPECT_NE(midWave[0].y, midWave[2].y);
  EXPECT_TRUE(motion.moving(t0 + 3590ms));
  EXPECT_FALSE(motion.moving(t0 + 3600ms));
  EXPECT_EQ(motion.seconds(t0 + 1h), 0.0);
  expectStill(loadingIndicatorBars(50, 200, 200, motion.seconds(t0 + 1h)));
}

TEST(IndicatorMotionTest, InputKeepsTheWaveGoingOrStartsItAgainFromRest) {
  const Clock::time_point t0{};
  IndicatorMotion motion;
  motion.setMovesFor(3s);
  motion.start(t0);
  // Touched while moving: the same wave goes on (no jump), 3 s more, to the end of its wave.
  motion.touched(t0 + 3500ms);
  EXPECT_DOUBLE_EQ(motion.seconds(t0 + 4s), 4.0);
  EXPECT_TRUE(motion.moving(t0 + 7100ms));
  EXPECT_FALSE(motion.moving(t0 + 7200ms));
  // Touched at rest: a new wave from the still frame.
  motion.touched(t0 + 10s);
  EXPECT_TRUE(motion.moving(t0 + 10s));
  EXPECT_DOUBLE_EQ(motion.seconds(t0 + 10500ms), 0.5);
  EXPECT_FALSE(motion.moving(t0 + 13600ms));
}

TEST(IndicatorMotionTest, ZeroMeansItNeverRests) {
  IndicatorMotion motion;
  motion.setMovesFor(0s);
  motion.start(Clock::time_point{});
  EXPECT_TRUE(motion.moving(Clock::time_point{} + 24h));
}

TEST(IndicatorMotionTest, TheSettingIsAWholeNumberOfSecondsUpToAnHour) {
  struct Case {
    const char* settings;
    std::chrono::seconds movesFor;
  } cases[] = {
      {"{}", 60s},
      {R"({"loadingIndicatorMovesForSeconds": 0})", 0s},
      {R"({"loadingIndicatorMovesForSeconds": 3600})", 3600s},
      {R"({"loadingIndicatorMovesForSeconds": 3601})", 60s},
      {R"({"loadingIndicatorMovesForSeconds": -1})", 60s},
      {R"({"loadingIndicatorMovesForSeconds": 1.5})", 60s},
      {R"({"loadingIndicatorMovesForSeconds": "30"})", 60s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InstallationSettings(Value::parse(c.settings)).loadingIndicatorMovesFor(), c.movesFor) << c.settings;
  }
}

}  // namespace
}  // namespace vz::testing
