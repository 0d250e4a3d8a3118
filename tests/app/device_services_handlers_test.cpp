// The handlers "location", "push_notification" and "background_service" as the page sees them:
// location against the real component and a mock GeoClue on a private system bus, the other two
// as on the desktop (no messaging component, no background-execution component) and against
// stand-ins that show the rest of their dialogue.
#include "app/services/js_handlers/background_handler.hpp"
#include "channels/channel_names.hpp"
#include "components/location/linux/geoclue_location.hpp"
#include "tests/app/app_test_fixture.hpp"
#include "tests/support/mock_geoclue.hpp"

#include <cstdlib>

namespace vz::testing {
namespace {

using namespace std::chrono_literals;

// Runs the "location" handler against one mock shared by the whole suite. The mock keeps its state
// between tests, so SetUp puts it back to a granted fix each time.
class LocationHandlerTest : public AppTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<ScratchDir>("vz-location");
    geoclue_ = std::make_unique<MockGeoClue>(dir_->path() / "bus");
  }
  static void TearDownTestSuite() {
    // The mock goes first because its bus lives in the directory that is removed next.
    geoclue_.reset();
    dir_.reset();
  }
  void SetUp() override {
    AppTest::SetUp();
    components::GeoClueOptions options;
    options.fixLimit = 2s;
    components::GeoClueLocation::registerComponent(options);
    geoclue_->setMode("fix");
    geoclue_->setAvailableAccuracyLevel(8);
    showApp();
  }
  void TearDown() override {
    // Gives the loop 50 ms for work the last call left pending, while the fixture is still set up.
    runFor(50ms);
    AppTest::TearDown();
  }

  static std::unique_ptr<ScratchDir> dir_;
  static std::unique_ptr<MockGeoClue> geoclue_;
};

std::unique_ptr<ScratchDir> LocationHandlerTest::dir_;
std::unique_ptr<MockGeoClue> LocationHandlerTest::geoclue_;

TEST_F(LocationHandlerTest, GrantedWithAFixWithAndWithoutAltitude) {
  auto outcome = call("location", "[]");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.json, R"({"status":200,"altitude":34.5,"latitude":52.520008,"longitude":13.404954})");
  // The permission service was asked first.
  EXPECT_EQ(componentCalls_.back(), R"(permissions/request {"permission":"location"})");

  // A fix without altitude reaches the page as altitude 0, so the page cannot tell it from a real
  // altitude of zero.
  geoclue_->setMode("fix-no-altitude");
  outcome = call("location", "[]");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(Value::parse(outcome.json), Value({{"status", 200}, {"altitude", 0}, {"latitude", 52.520008}, {"longitude", 13.404954}}));
}

TEST_F(LocationHandlerTest, RefusalsReachThePageWithTheirTexts) {
  struct Case {
    const char* mode;
    std::uint32_t level;
    const char* error;
  };
  // Level 0 gives the "disabled" text even though the mode is "fix", so the level decides the
  // first case. The other two share level 8 and differ only in mode.
  for (const Case& c : {
           Case{"fix", 0, "LocationServiceLocation services are disabled. Please enable them in settings."},
           Case{"agent-rejects", 8, "LocationServiceLocation permissions are denied. Cannot continue."},
           Case{"disallowed", 8,
                "LocationServiceLocation permissions are permanently denied. Please enable them in app settings."},
       }) {
    geoclue_->setMode(c.mode);
    geoclue_->setAvailableAccuracyLevel(c.level);
    auto outcome = call("location", "[]");
    EXPECT_FALSE(outcome.ok) << c.mode << ": " << outcome.json;
    EXPECT_EQ(outcome.error, c.error) << c.mode;
  }
}

TEST_F(LocationHandlerTest, PermissionRefusedBySystemAnswers403WithoutAskingForAPosition) {
  channels().setMethodHandler(channel_names::kPermissions,
                              [](const std::string&, const Value&) -> asio::awaitable<Value> { co_return "denied"; });
  // Clears the calls counted so far, so that the zero expected for "Start" speaks for this call
  // alone.
  geoclue_->forgetCalls();
  auto outcome = call("location", "[]");
  // A refusal by the permission service is a normal reply: the call succeeds with status 403,
  // whereas the location component's own refusals fail the call.
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.json, R"({"status":403})");
  EXPECT_EQ(geoclue_->clientCalls("Start"), 0);
}

TEST_F(LocationHandlerTest, NoSystemBusReadsAsDisabledAtOnce) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dataDir() / "no_bus_here").string()).c_str(), 1);
  // The bus address points at a socket that does not exist for this one call only. The variable
  // belongs to the whole process, so it is set back to the mock's address at once, or later tests
  // in the suite would lose their bus.
  auto outcome = call("location", "[]");
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", geoclue_->address().c_str(), 1);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "LocationServiceLocation services are disabled. Please enable them in settings.");
}

TEST_F(LocationHandlerTest, ComponentWithAnUnknownPermissionStateFailsTheCall) {
  // Answers true to the service check and 7 to every other method, so the permission query gets a
  // state the handler does not know, and the number turns up in the error text.
  channels().setMethodHandler(channel_names::kLocation, [](const std::string& method, const Value&) -> asio::awaitable<Value> {
    if (method == "isLocationServiceEnabled") co_return true;
    co_return 7;
  });
  auto outcome = call("location", "[]");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error,
            "PlatformException(PERMISSION_DEFINITIONS_NOT_FOUND, The location component reported an unknown permission "
            "state: 7, null, null)");
}

class PushAndBackgroundTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    showApp();
  }
};

TEST_F(PushAndBackgroundTest, OnTheDesktopPushAnswers500AndSaysWhy) {
  auto outcome = call("push_notification", "[]");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.json, R"({"status":500})");
  // The page sees only status 500; the reason is in the last log line.
  EXPECT_EQ(log_.back(),
            "MissingImplementation(No implementation found for method getToken on channel vavederezo/firebase_messaging)");
}

TEST_F(PushAndBackgroundTest, PushTokenOnlyWithAnAuthorisedPermission) {
  std::string status;
  channels().setMethodHandler(channel_names::kFirebaseMessaging,
                              [&](const std::string& method, const Value&) -> asio::awaitable<Value> {
    if (method == "requestPermission") co_return Value{{"authorizationStatus", status}};
    if (method == "getToken") co_return "fcm-token-1";
    co_return nullptr;  // no APNs token off Apple devices
  });
  struct Case {
    const char* status;
    const char* reply;
  };
  // Only "authorized" leads to the tokens. "provisional" is answered like a refusal, although
  // getToken would deliver a token here too.
  for (const Case& c : {Case{"authorized", R"({"status":200,"fcmToken":"fcm-token-1","apnsToken":null})"},
                        Case{"provisional", R"({"status":500})"}, Case{"denied", R"({"status":500})"},
                        Case{"notDetermined", R"({"status":500})"}}) {
    status = c.status;
    auto outcome = call("push_notification", "[]");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.json, c.reply) << c.status;
  }
}

TEST_F(PushAndBackgroundTest, OnTheDesktopBackgroundExecutionFailsTheCall) {
  auto outcome = call("background_service", "[]");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error,
            "MissingImplementation(No implementation found for method hasPermissions on channel "
            "vavederezo/background_execution)");
}

TEST_F(PushAndBackgroundTest, BackgroundComponentIsConfiguredWithTheNotification) {
  bool permitted = false;
  bool configures = true;
  std::vector<std::string> calls;
  channels().setMethodHandler(channel_names::kBackgroundExecution,
                              [&](const std::string& method, const Value& arguments) -> asio::awaitable<Value> {
    // A call without arguments is recorded by its bare name, one with arguments as name, space and
    // JSON text.
    calls.push_back(arguments.is_null() ? method : method + " " + arguments.dump());
    if (method == "hasPermissions") co_return permitted;
    if (method == "initialize") co_return configures;
    if (!configures) throw PlatformException("NOT_INITIALIZED", "initialize first");
    co_return true;
  });
  auto outcome = call("background_service", "[]");
  EXPECT_EQ(outcome.json, R"({"status":403})");
  EXPECT_EQ(calls, std::vector<std::string>{"hasPermissions"}) << "no notification without permission";

  permitted = true;
  calls.clear();
  outcome = call("background_service", "[]");
  EXPECT_EQ(outcome.json, R"({"status":200,"success":true})");
  // The vector is compared as a whole, so order and number of calls count as well as the texts.
  // The extra parentheses keep the macro from splitting the list at its commas.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "hasPermissions",
                       R"(initialize {"notificationTitle":"OstrelVavederezo","notificationText":"OstrelVavederezo arbeitet im Hintergrund","notificationImportance":"normal","notificationIcon":{"name":"launch_background","defType":"drawable"},"enableWifiLock":true,"showBadge":true,"shouldRequestBatteryOptimizationsOff":true})",
                       "enableBackgroundExecution"}));

  // Permission is still granted from the round before. The handler does not stop at the false from
  // initialize but goes on to the next method, and the exception thrown there is what fails the
  // call.
  configures = false;
  outcome = call("background_service", "[]");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "PlatformException(NOT_INITIALIZED, initialize first, null, null)");
}

}  // namespace
}  // namespace vz::testing
