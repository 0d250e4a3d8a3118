/*
 * Sends payloads to the kiosk_mode bridge handler and checks the reply together with its effects:
 * the address the page loads, the state of kiosk mode, and which origins may call the bridge
 * afterwards. The fixture answers the system UI channel itself, so a test can read the request or
 * make it fail. The app has to be shown before a call is made, and the last test follows the state
 * through a restart.
 */
#include "app/services/kiosk_mode_service.hpp"
#include "engine/view.hpp"
#include "tests/app/app_test_fixture.hpp"

namespace vz::testing {
namespace {

class KioskModeHandlerTest : public AppTest {
 protected:
  // The base set-up comes first, then this handler is added on top. The "system_ui/" prefix tells
  // its calls apart from those of other components in the shared componentCalls_.
  void SetUp() override {
    AppTest::SetUp();
    channels().setMethodHandler("vavederezo/system_ui",
                                [this](const std::string& method, const Value& arguments) -> asio::awaitable<Value> {
      // Recorded before the possible throw, so a failing request still leaves its trace.
      componentCalls_.push_back("system_ui/" + method + " " + arguments.dump());
      if (systemUiFails) throw PlatformException("UNAVAILABLE", "no immersive mode here");
      co_return nullptr;
    });
  }
  bool systemUiFails = false;
};

struct AcceptedCase {
  const char* arguments;
  const char* url;
};

TEST_F(KioskModeHandlerTest, AcceptedPayloadsLoadTheTrimmedAddressAndTrustItsOrigin) {
  const AcceptedCase cases[] = {
      {R"(["  https://kiosk.example/terminal  "])", "https://kiosk.example/terminal"},
      {R"([{"url": "https://kiosk.example/a", "other": 1}])", "https://kiosk.example/a"},
      {R"(["  {\"url\": \" http://kiosk.example:8080/b \"}"])", "http://kiosk.example:8080/b"},
      {R"(["HTTPS://Kiosk.Example/c"])", "HTTPS://Kiosk.Example/c"},
  };
  showApp();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto outcome = call("kiosk_mode", c.arguments);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(Value::parse(outcome.json),
              (Value{{"status", 200}, {"url", c.url}, {"kioskMode", true}, {"nativeKioskModeEnabled", true}}));
    EXPECT_EQ(Value::parse(outcome.json).dump(), outcome.json) << "key order";
    // back() on an empty vector is undefined, so the test stops here if nothing was loaded.
    ASSERT_FALSE(page().loadedUrls.empty());
    EXPECT_EQ(page().loadedUrls.back(), c.url);
  }
  EXPECT_TRUE(app::KioskModeService::isEnabled());
  EXPECT_EQ(componentCalls_.back(), R"(system_ui/setEnabledSystemUIMode {"mode":"immersiveSticky"})");

  // The kiosk pages may now use the bridge; other pages still may not.
  EXPECT_TRUE(call("price", R"(["1"])", "https://kiosk.example").ok);
  EXPECT_TRUE(call("price", R"(["1"])", "http://kiosk.example:8080").ok);
  // An origin is scheme, host and port. Port 8080 was accepted above, but plain http means port
  // 80, which is a different origin.
  EXPECT_FALSE(call("price", R"(["1"])", "http://kiosk.example").ok);
  EXPECT_FALSE(call("price", R"(["1"])", "https://other.example").ok);
}

struct RefusedCase {
  const char* arguments;
  int status;
  const char* message;  // whole message, or its documented ending for format errors
};

// A missing, blank or unusable url answers 400, while a payload of an unsupported shape answers
// 500. The place matters: 42 as the url is "Invalid url", but 42 as the whole payload is a format
// error.
TEST_F(KioskModeHandlerTest, RefusedPayloadsAnswerWithoutChangingModeOrPage) {
  const RefusedCase cases[] = {
      {R"([{"url": 42}])", 400, "Invalid url"},
      {R"(["ftp://files.example/terminal"])", 400, "Invalid url"},
      {R"(["kiosk.example/terminal"])", 400, "Invalid url"},
      {R"(["https://kiosk example/terminal"])", 400, "Invalid url"},
      {R"([{"url": true}])", 400, "Invalid url"},
      {R"([{}])", 400, "Missing url"},
      {R"([""])", 400, "Missing url"},
      {R"(["   "])", 400, "Missing url"},
      {R"([])", 400, "Missing url"},
      {R"([null])", 400, "Missing url"},
      {R"([{"url": null}])", 400, "Missing url"},
      {R"([{"url": "  "}])", 400, "Missing url"},
      {R"([42])", 500, "FormatException: Unsupported kiosk mode payload"},
      {R"([[1, 2]])", 500, "FormatException: Unsupported kiosk mode payload"},
      {R"([true])", 500, "FormatException: Unsupported kiosk mode payload"},
  };
  showApp();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto outcome = call("kiosk_mode", c.arguments);
    ASSERT_TRUE(outcome.ok) << "the handler never fails on the page's side: " << outcome.error;
    // Compares the texts, so the order of the keys counts as well as their values.
    EXPECT_EQ(outcome.json, Value({{"status", c.status}, {"message", c.message}}).dump());
  }
  // Checked once after all cases, since one wrongly accepted payload would leave the mode on or an
  // address in the list.
  EXPECT_FALSE(app::KioskModeService::isEnabled());
  EXPECT_TRUE(page().loadedUrls.empty());
}

// The opening brace makes the handler decode the text as JSON. Taken as an address it would have
// answered 400 instead.
TEST_F(KioskModeHandlerTest, TextThatLooksLikeJsonButIsNotAnswersTheDecodersMessage) {
  showApp();
  auto outcome = call("kiosk_mode", R"(["{url: https://kiosk.example}"])");
  ASSERT_TRUE(outcome.ok);
  auto reply = Value::parse(outcome.json);
  EXPECT_EQ(reply["status"], 500);
  std::string message = reply["message"];
  EXPECT_EQ(message.rfind("FormatException: ", 0), 0u) << message;
  // Where the text broke, without an excerpt of it.
  EXPECT_NE(message.find("Invalid JSON ("), std::string::npos) << message;
  EXPECT_NE(message.find(") at line 1, column "), std::string::npos) << message;
  EXPECT_EQ(message.find("kiosk.example"), std::string::npos) << message;
  EXPECT_FALSE(app::KioskModeService::isEnabled());
}

// The component throws, yet the page gets the same reply as on success, with
// nativeKioskModeEnabled still true.
TEST_F(KioskModeHandlerTest, AFailingSystemUiRequestStillEnables) {
  systemUiFails = true;
  showApp();
  auto outcome = call("kiosk_mode", R"(["https://kiosk.example"])");
  EXPECT_EQ(outcome.json,
            R"({"status":200,"url":"https://kiosk.example","kioskMode":true,"nativeKioskModeEnabled":true})");
}

// The text of the refused load becomes the message of a status 500 reply, so the bridge call
// itself does not fail.
TEST_F(KioskModeHandlerTest, ARefusedLoadAnswersTheFailure) {
  showApp();
  page().failNextLoad = true;
  auto outcome = call("kiosk_mode", R"(["https://kiosk.example"])");
  EXPECT_EQ(outcome.json, R"({"status":500,"message":"load request refused"})");
}

TEST_F(KioskModeHandlerTest, KioskModeAndItsOriginSurviveARestartAndBlockBackNavigation) {
  showApp();
  ASSERT_TRUE(call("kiosk_mode", R"(["https://kiosk.example/terminal"])").ok);
  ASSERT_TRUE(call("channel", R"(["develop"])").ok);
  // The channel switch restarts the screen with a second view. Waiting for the new view to be
  // created keeps the checks below from looking at the old one.
  ASSERT_TRUE(runUntil([&] { return browser_.createdViewUrls.size() == 2 && view().isCreated(); }));

  EXPECT_TRUE(app::KioskModeService::isEnabled());
  EXPECT_TRUE(call("price", R"(["1"])", "https://kiosk.example").ok);

  // Two entries give the back request somewhere to go; with fewer, the count would stay 0 even
  // outside kiosk mode.
  page().history = {"https://dev.shop.example", "https://dev.shop.example/orders"};
  requestBack();
  runFor(std::chrono::milliseconds(20));
  EXPECT_EQ(page().backNavigations, 0);
}

}  // namespace
}  // namespace vz::testing
