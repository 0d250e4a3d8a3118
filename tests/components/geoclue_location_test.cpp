// The location component against a mock GeoClue on a private system bus: what it tells GeoClue,
// the fix it reads, GeoClue's refusals as permission states, a fix that never comes, and no bus
// or no GeoClue at all.
#include "channels/channel_names.hpp"
#include "components/location/linux/geoclue_location.hpp"
#include "engine/async/spawn.hpp"
#include "engine/channels.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/loop_wait.hpp"
#include "tests/support/mock_geoclue.hpp"
#include "tests/support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace vz::testing {
namespace {

using namespace std::chrono_literals;

// Goes through the method channel, as a caller in the application would, and runs the loop until
// the reply is there. Every method gets the same arguments; a test below checks that "best" and 0
// reach GeoClue as accuracy level 8 and distance threshold 0. An error reply comes out as an
// exception.
Value invoke(const std::string& method) {
  return runTask(MethodChannel(channel_names::kLocation).invoke(method, Value{{"accuracy", "best"}, {"distanceFilter", 0}}));
}

// Turns the exception into its text, so a test can compare code, message and details in one
// string. A call that succeeds gives "no failure", which matches none of the expected texts.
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
  // The expected timeout messages below contain this number, so the two have to change together.
  options.fixLimit = 700ms;
  components::GeoClueLocation::registerComponent(options);
}

// One mock serves the whole suite and keeps its mode and accuracy level between tests. SetUp
// therefore sets both again and registers a new component, so no test depends on what ran before
// it.
class GeoClueLocationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<ScratchDir>("vz-geoclue");
    geoclue_ = std::make_unique<MockGeoClue>(dir_->path() / "bus");
  }
  static void TearDownTestSuite() {
    // The mock's bus was given a path inside the scratch directory, so the mock goes first.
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
    // Comes after the loop has run, since the component is still needed while its Stop is on the
    // way. The empty handler then takes its place on the channel.
    channels().setMethodHandler(channel_names::kLocation, {});
  }

  static std::unique_ptr<ScratchDir> dir_;
  static std::unique_ptr<MockGeoClue> geoclue_;
};

std::unique_ptr<ScratchDir> GeoClueLocationTest::dir_;
std::unique_ptr<MockGeoClue> GeoClueLocationTest::geoclue_;

TEST_F(GeoClueLocationTest, FixAtTheBestAccuracyWithAndWithoutAltitude) {
  Value position = invoke("getCurrentPosition");
  // The timestamp is in milliseconds: 1700000000250 is 1700000000 seconds and 250 ms.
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
  // A fix without altitude leaves the key out altogether, so callers test for its presence; the
  // other fields are filled as before.
  position = invoke("getCurrentPosition");
  EXPECT_FALSE(position.contains("altitude")) << position.dump();
  EXPECT_EQ(position["latitude"], 52.520008);

  // Seconds that do not fit in milliseconds: no timestamp rather than a wrapped one.
  geoclue_->setMode("fix-far-future");
  position = invoke("getCurrentPosition");
  EXPECT_FALSE(position.contains("timestamp")) << position.dump();
  // Only the timestamp is dropped; the position itself is still delivered.
  EXPECT_EQ(position["longitude"], 13.404954);
}

TEST_F(GeoClueLocationTest, LocationUpdatedFromAnotherPeerIsNotTakenForAFix) {
  // With no fix coming from the mock, the forged signal is the only thing that could end the
  // request before its limit.
  geoclue_->setMode("no-fix");
  geoclue_->forgetCalls();
  std::optional<std::string> failure;
  // Spawned rather than run to its end, because the signal has to be sent while the request is
  // waiting.
  spawn([](std::optional<std::string>* out) -> asio::awaitable<void> {
    try {
      co_await MethodChannel(channel_names::kLocation).invoke("getCurrentPosition");
      *out = "no failure";
    } catch (const std::exception& e) {
      *out = e.what();
    }
  }(&failure));
  // Once Start has been called the component is waiting for a location, the moment at which a
  // forged signal could matter.
  ASSERT_TRUE(runLoopWhileWaiting([] { return geoclue_->clientCalls("Start") == 1; }, 5s));
  // Any peer may send a signal that names our client's path and a location object of its own.
  const std::string forge = "dbus-send --bus='" + geoclue_->address() + "' --type=signal " +
                            MockGeoClue::kClientPath +
                            " org.freedesktop.GeoClue2.Client.LocationUpdated objpath:/ objpath:/forged/Location";
  // This blocks the loop until dbus-send has exited; the signal is handled when the loop runs
  // again in the next wait.
  ASSERT_EQ(std::system(forge.c_str()), 0);
  ASSERT_TRUE(runLoopWhileWaiting([&] { return failure.has_value(); }, 5s));
  // The ordinary timeout shows that the signal was ignored: neither a position nor an error about
  // the forged object came back.
  EXPECT_EQ(*failure, "PlatformException(TIMEOUT, No position from GeoClue within 700 ms, null, null)");
}

TEST_F(GeoClueLocationTest, GeoCluesAnswersToStartAreThePermissionStates) {
  struct Case {
    const char* mode;
    int permission;
  };
  for (const Case& c : {Case{"agent-rejects", 0}, Case{"disallowed", 1}, Case{"fix", 3}}) {
    // A new component for each case, so the answer remembered from the previous one cannot leak
    // in.
    registerWithShortLimits();
    geoclue_->setMode(c.mode);
    EXPECT_EQ(invoke("checkPermission"), 0) << c.mode;
    EXPECT_EQ(invoke("requestPermission"), c.permission) << c.mode;
    // Only a granted permission, 3, is reported back later. After "disallowed" the request itself
    // answers 1, but the next check reads 0 again.
    EXPECT_EQ(invoke("checkPermission"), c.permission == 3 ? 3 : 0) << c.mode;
  }
  geoclue_->setMode("switched-off");
  // Switched-off services are an error and not a permission state. The component still holds the
  // grant from the last case, so this also shows that requestPermission asks GeoClue again.
  EXPECT_EQ(failureOf("requestPermission"),
            "PlatformException(LOCATION_SERVICES_DISABLED, Location services are switched off in the desktop's "
            "privacy settings, null, null)");
}

TEST_F(GeoClueLocationTest, ServicesAreEnabledWhileGeoClueHasASource) {
  EXPECT_EQ(invoke("isLocationServiceEnabled"), true);
  geoclue_->setAvailableAccuracyLevel(0);
  // The second answer differs without a new registration, so the level is read on each call and
  // not kept.
  EXPECT_EQ(invoke("isLocationServiceEnabled"), false);
}

TEST_F(GeoClueLocationTest, FixThatNeverComesEndsAtTheLimit) {
  geoclue_->setMode("no-fix");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf("getCurrentPosition"), "PlatformException(TIMEOUT, No position from GeoClue within 700 ms, null, null)");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 700ms);
  // The client is stopped after a timeout too, not only after a fix.
  EXPECT_TRUE(runLoopWhileWaiting([] { return geoclue_->clientProperty("Active") == false; }, 5s));
}

TEST_F(GeoClueLocationTest, OverlappingRequestsShareOneFix) {
  geoclue_->setMode("fix");
  invoke("getCurrentPosition");  // the client exists from here on
  // Lets the first request's Stop go out, so the three requests below start from an idle client.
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
  // Three requests, one Start: the later ones joined the fix already under way.
  EXPECT_EQ(geoclue_->clientCalls("Start"), 1);
}

// Debian's GeoClue daemon on a private system bus (tests/components/real_geoclue.py), fed one fix
// over its NMEA socket source: what the component asks for is what the real service hands out.
class RealGeoClue {
 public:
  // Starts the script with its input and output on pipes and blocks until it has written one line,
  // the status. If the script cannot be started or ends without a line, the read sees the end of
  // the pipe and the status stays empty, which the test reports as a failure.
  explicit RealGeoClue(const std::filesystem::path& dir) {
    int toChild[2];
    int fromChild[2];
    // On this path no child exists and both members keep -1, so the destructor has nothing to do.
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
      status_ = "SKIP no pipes";
      return;
    }
    // The parent closes the child's pipe ends afterwards. If it kept the output's write end open,
    // the read below would never see the end of a script that died silently.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(toChild[0], 0);
      ::dup2(fromChild[1], 1);
      ::close(toChild[1]);
      ::close(fromChild[0]);
      ::execl(VZ_SYSTEM_PYTHON, VZ_SYSTEM_PYTHON, build_paths::realGeoclue, dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // Nothing is written here; the open end is what keeps the script running.
    input_ = toChild[1];
    char c;
    while (::read(fromChild[0], &c, 1) == 1 && c != '\n') status_ += c;
    ::close(fromChild[0]);
  }
  // The order matters: waiting before the input is closed would hang, as the script would still be
  // running. The check on pid_ matters too, since waitpid with -1 waits for any child.
  ~RealGeoClue() {
    if (input_ >= 0) ::close(input_);  // the script ends its daemons when its input closes
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  // "READY <address>" or "SKIP <why>".
  const std::string& status() const { return status_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string status_;
};

TEST(GeoClueDaemon, TheFixFedToDebiansGeoClueReachesTheCaller) {
  ScratchDir dir("vz-real-geoclue");
  RealGeoClue geoclue(dir.path());
  // rfind with position 0 tests for a prefix, and substr(5) drops "SKIP " so that only the reason
  // is shown.
  if (geoclue.status().rfind("SKIP ", 0) == 0) GTEST_SKIP() << geoclue.status().substr(5);
  ASSERT_EQ(geoclue.status().rfind("READY unix:path=", 0), 0u) << geoclue.status();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", geoclue.status().substr(6).c_str(), 1);
  components::GeoClueOptions options;
  options.callLimit = 10s;
  options.fixLimit = 15s;  // GeoClue reads the NMEA source's first sentences
  components::GeoClueLocation::registerComponent(options);

  EXPECT_EQ(invoke("isLocationServiceEnabled"), true);
  EXPECT_EQ(invoke("requestPermission"), 3);
  Value position = invoke("getCurrentPosition");
  // The fix passes through NMEA's degrees and minutes, so it is compared within 1e-5 degrees,
  // about 1.1 m of latitude. The default of 0.0 makes a missing key fail the comparison instead of
  // throwing.
  EXPECT_NEAR(position.value("latitude", 0.0), 52.520008, 1e-5) << position.dump();
  EXPECT_NEAR(position.value("longitude", 0.0), 13.404954, 1e-5) << position.dump();
  EXPECT_EQ(position.value("altitude", 0.0), 34.5) << position.dump();
  // The default's type decides the type read, and milliseconds since 1970 need more than 32 bits.
  // The exact time is not fixed, so only a lower bound is checked.
  EXPECT_GT(position.value("timestamp", std::int64_t{0}), std::int64_t{1700000000000}) << position.dump();

  runLoopFor(50ms);  // the client's Stop
  channels().setMethodHandler(channel_names::kLocation, {});
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(GeoClueWithoutService, NoBusOrNoGeoClueReadsAsDisabled) {
  ScratchDir dir("vz-geoclue-absent");
  registerWithShortLimits();
  {
    // A bus without GeoClue on it.
    PrivateBus bus(dir / "bus");
    // A missing service is an ordinary "false" here and not an error. The bus ends with this
    // block, so the second half runs without it.
    EXPECT_EQ(invoke("isLocationServiceEnabled"), false);
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "nothing_here").string()).c_str(), 1);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(invoke("isLocationServiceEnabled"), false);
  // Only the start of the message is compared, as the rest may name the cause.
  EXPECT_NE(failureOf("requestPermission").find("PlatformException(LOCATION_UNAVAILABLE, GeoClue cannot be reached"),
            std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  channels().setMethodHandler(channel_names::kLocation, {});
}

}  // namespace
}  // namespace vz::testing
