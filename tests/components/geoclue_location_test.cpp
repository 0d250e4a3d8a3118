// The location component against a mock GeoClue on a private system bus: what it tells GeoClue,
// the fix it reads, GeoClue's refusals as permission states, a fix that never comes, and no bus
// or no GeoClue at all.
#include "channels/channel_names.hpp"
#include "components/location/linux/geoclue_location.hpp"
#include "engine/async/spawn.hpp"
#include "engine/channels.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/support/loop_wait.hpp"
#include "tests/support/mock_geoclue.hpp"
#include "tests/support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace vz::testing {
namespace {

using namespace std::chrono_literals;

Value invoke(const std::string& method) {
  return runTask(MethodChannel(channel_names::kLocation).invoke(method, Value{{"accuracy", "best"}, {"distanceFilter", 0}}));
}

std::string failureOf(const std::string& method) {
  try {
    invoke(method);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

void registerWithShortLimits() {
  components::GeoClueOptions options;
  options.callLimit = 5s;
  options.fixLimit = 700ms;
  components::GeoClueLocation::registerComponent(options);
}

class GeoClueLocationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<ScratchDir>("vz-geoclue");
    geoclue_ = std::make_unique<MockGeoClue>(dir_->path() / "bus");
  }
  static void TearDownTestSuite() {
    geoclue_.reset();
    dir_.reset();
  }
  void SetUp() override {
    registerWithShortLimits();  // a fresh component: no permission remembered
    geoclue_->setMode("fix");
    geoclue_->setAvailableAccuracyLevel(8);
  }
  void TearDown() override {
    runLoopFor(50ms);  // lets the client's Stop go out
    channels().setMethodHandler(channel_names::kLocation, {});
  }

  static std::unique_ptr<ScratchDir> dir_;
  static std::unique_ptr<MockGeoClue> geoclue_;
};

std::unique_ptr<ScratchDir> GeoClueLocationTest::dir_;
std::unique_ptr<MockGeoClue> GeoClueLocationTest::geoclue_;

TEST_F(GeoClueLocationTest, FixAtTheBestAccuracyWithAndWithoutAltitude) {
  Value position = invoke("getCurrentPosition");
  EXPECT_EQ(position, Value({{"latitude", 52.520008},
                             {"longitude", 13.404954},
                             {"accuracy", 12.0},
                             {"altitude", 34.5},
                             {"timestamp", 1700000000250}}));
  // What GeoClue was told: who asks, for the best accuracy, with no distance filter.
  EXPECT_EQ(geoclue_->clientProperty("DesktopId"), "vavederezo");
  EXPECT_EQ(geoclue_->clientProperty("RequestedAccuracyLevel"), 8);
  EXPECT_EQ(geoclue_->clientProperty("DistanceThreshold"), 0);
  // The receivers are not left running after the fix.
  EXPECT_TRUE(runLoopWhileWaiting([] { return geoclue_->clientProperty("Active") == false; }, 5s));

  geoclue_->setMode("fix-no-altitude");
  position = invoke("getCurrentPosition");
  EXPECT_FALSE(position.contains("altitude")) << position.dump();
  EXPECT_EQ(position["latitude"], 52.520008);
}

TEST_F(GeoClueLocationTest, GeoCluesAnswersToStartAreThePermissionStates) {
  struct Case {
    const char* mode;
    int permission;
  };
  for (const Case& c : {Case{"agent-rejects", 0}, Case{"disallowed", 1}, Case{"fix", 3}}) {
    registerWithShortLimits();
    geoclue_->setMode(c.mode);
    EXPECT_EQ(invoke("checkPermission"), 0) << c.mode;
    EXPECT_EQ(invoke("requestPermission"), c.permission) << c.mode;
    EXPECT_EQ(invoke("checkPermission"), c.permission == 3 ? 3 : 0) << c.mode;
  }
  geoclue_->setMode("switched-off");
  EXPECT_EQ(failureOf("requestPermission"),
            "PlatformException(LOCATION_SERVICES_DISABLED, Location services are switched off in the desktop's "
            "privacy settings, null, null)");
}

TEST_F(GeoClueLocationTest, ServicesAreEnabledWhileGeoClueHasASource) {
  EXPECT_EQ(invoke("isLocationServiceEnabled"), true);
  geoclue_->setAvailableAccuracyLevel(0);
  EXPECT_EQ(invoke("isLocationServiceEnabled"), false);
}

TEST_F(GeoClueLocationTest, FixThatNeverComesEndsAtTheLimit) {
  geoclue_->setMode("no-fix");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf("getCurrentPosition"), "PlatformException(TIMEOUT, No position from GeoClue within 700 ms, null, null)");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 700ms);
  EXPECT_TRUE(runLoopWhileWaiting([] { return geoclue_->clientProperty("Active") == false; }, 5s));
}

TEST_F(GeoClueLocationTest, OverlappingRequestsShareOneFix) {
  geoclue_->setMode("fix");
  invoke("getCurrentPosition");  // the client exists from here on
  runLoopFor(100ms);
  geoclue_->forgetCalls();
  std::vector<Value> positions;
  for (int i = 0; i < 3; ++i) {
    spawn([](std::vector<Value>* out) -> asio::awaitable<void> {
      out->push_back(co_await MethodChannel(channel_names::kLocation).invoke("getCurrentPosition"));
    }(&positions));
  }
  ASSERT_TRUE(runLoopWhileWaiting([&] { return positions.size() == 3; }, 5s));
  EXPECT_EQ(positions[0], positions[1]);
  EXPECT_EQ(positions[1], positions[2]);
  EXPECT_EQ(geoclue_->clientCalls("Start"), 1);
}

TEST(GeoClueWithoutService, NoBusOrNoGeoClueReadsAsDisabled) {
  ScratchDir dir("vz-geoclue-absent");
  registerWithShortLimits();
  {
    // A bus without GeoClue on it.
    PrivateBus bus(dir / "bus");
    EXPECT_EQ(invoke("isLocationServiceEnabled"), false);
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "nothing_here").string()).c_str(), 1);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(invoke("isLocationServiceEnabled"), false);
  EXPECT_NE(failureOf("requestPermission").find("PlatformException(LOCATION_UNAVAILABLE, GeoClue cannot be reached"),
            std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  channels().setMethodHandler(channel_names::kLocation, {});
}

}  // namespace
}  // namespace vz::testing
