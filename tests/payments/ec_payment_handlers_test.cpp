// The older EC handlers "ec_payment", "ec_payment_demo" and "ec_payment_zvt" through the bridge's
// contract, with a recording Viva Wallet POS app on its channel.
#include "app/services/js_handlers/ec_payment_demo_handler.hpp"
#include "app/services/js_handlers/ec_payment_handler.hpp"
#include "app/services/js_handlers/ec_payment_zvt_handler.hpp"
#include "engine/debug_log.hpp"
#include "engine/settings.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/fakes/fake_browser.hpp"
#include "tests/viva/fake_viva_app.hpp"

#include <gtest/gtest.h>

namespace vz::testing {
namespace {

// Registers three payment handlers on a fake browser controller, calls them by name with a JSON
// argument array, and checks the JSON reply, the saleRequest recorded by the simulated Viva app
// and the captured debug log lines. The current settings, the VivaWalletPos instance and the log
// sink are shared by the whole process, so the fixture sets them up before a test and resets them
// after it. A test that needs the app creates a FakeVivaApp before its call; without one, the
// channel answers that the method is not implemented.
const std::string kOrigin = "https://app.vavederezo.example";
constexpr const char* kClientId = "abcdefghijklmnopqrstuvwxyz0123456789abcdefghi.apps.vivapayments.com";
constexpr const char* kClientSecret = "Q7rT2mX9pL4vW8sK1nB6cY3hJ5dF0g";
constexpr const char* kDemoClientId = "demo0000000000000000000000000000000000000demo.apps.vivapayments.com";
constexpr const char* kDemoClientSecret = "DemoSecret0123456789abcdefWXYZ";

class EcPaymentHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    controller = std::make_shared<FakeBrowserController>();
    app::EcPaymentZvtHandler::registerOn(controller);
    app::EcPaymentHandler::registerOn(controller);
    app::EcPaymentDemoHandler::registerOn(controller);
    InstallationSettings::setCurrent(InstallationSettings(settings));
    VivaWalletPos::instance().resetForTests();
    // The sink holds a pointer to this fixture, so TearDown has to replace it before console is
    // destroyed.
    setDebugLogSink([this](std::string_view line) { console.emplace_back(line); });
  }
  void TearDown() override {
    setDebugLogSink({});
    InstallationSettings::setCurrent(InstallationSettings());
    VivaWalletPos::instance().resetForTests();
  }
  BridgeOutcome call(const std::string& name, const std::string& args) {
    return runTask(controller->call(name, args, kOrigin));
  }

  const Value settings{{"vivaIsvClientId", kClientId},
                       {"vivaIsvClientSecret", kClientSecret},
                       {"vivaDemoIsvClientId", kDemoClientId},
                       {"vivaDemoIsvClientSecret", kDemoClientSecret}};
  std::shared_ptr<FakeBrowserController> controller;
  std::vector<std::string> console;
};

TEST_F(EcPaymentHandlers, EcPaymentSellsWithTheFeeAndRepliesTheStatusIndex) {
  FakeVivaApp app;
  app.answerQuery("status=success&amount=1234&transactionId=V-77");
  const auto reply = call("ec_payment", R"(["12.34", "T1"])");
  ASSERT_TRUE(reply.ok) << reply.error;
  // The app's answer has no message, which gives an empty string here and not null.
  EXPECT_EQ(reply.json, R"({"status":1,"message":"","transactionId":"V-77"})");
  const Value& sale = app.last("saleRequest").arguments;
  EXPECT_EQ(sale["clientTransactionId"], "T1");
  // The text "12.34" travels as 1234 hundredths.
  EXPECT_EQ(sale["amount"], 1234);
  EXPECT_EQ(sale["tipAmount"], 0);
  // The fee goes in a field of its own and is not added to the sale: amount stays 1234, not 1239.
  EXPECT_EQ(sale["ISV_amount"], 5);
  EXPECT_EQ(sale["ISV_clientId"], kClientId);
}

// A fourth argument is no error, but it switches the tip off: "2.50" is sent as 250 with three
// arguments and as 0 with four.
TEST_F(EcPaymentHandlers, TheTipIsReadOnlyWhenExactlyThreeArgumentsCome) {
  struct Case {
    const char* args;
    int tipSent;
  } cases[] = {{R"(["10", "T", "2.50"])", 250}, {R"(["10", "T", "2.50", "x"])", 0}, {R"(["10", "T"])", 0}};
  for (const auto& c : cases) {
    // A new app for each case, so last() can only find the sale of this case.
    FakeVivaApp app;
    ASSERT_TRUE(call("ec_payment", c.args).ok) << c.args;
    EXPECT_EQ(app.last("saleRequest").arguments["tipAmount"], c.tipSent) << c.args;
  }
}

// Success is 1 (tested above), a declined or empty answer is 0 and a cancel is 2. The cancel comes
// as plain error text and not as a callback address, and the reply has its own wording for it.
TEST_F(EcPaymentHandlers, TheAppsOutcomesBecomeStatusZeroOneOrTwo) {
  struct Case {
    std::string answer;
    const char* reply;
  } cases[] = {
      {"viva-test://callback?status=fail&message=Declined", R"({"status":0,"message":"Declined","transactionId":null})"},
      {"Error (-4) USER_CANCEL", R"({"status":2,"message":"User canceled","transactionId":null})"},
      {"", R"({"status":0,"message":"Empty response received from Viva Wallet POS","transactionId":null})"},
  };
  for (const auto& c : cases) {
    FakeVivaApp app;
    app.answerWith(Value(c.answer));
    EXPECT_EQ(call("ec_payment", R"(["5", "T"])").json, c.reply) << c.answer;
  }
}

// No FakeVivaApp exists here, so the first channel method, getCallbackScheme, already fails. The
// page still gets a normal reply with status 0, not a failed call.
TEST_F(EcPaymentHandlers, EcPaymentWithoutTheAppRepliesStatusZeroWithThePlatformText) {
  const auto reply = call("ec_payment", R"(["5", "T"])");
  ASSERT_TRUE(reply.ok);
  // The second literal needs the delimiter x because its text contains a closing bracket followed
  // by a quote, which would end a plain raw string.
  EXPECT_EQ(reply.json,
            R"({"status":0,"message":"MissingImplementation(No implementation found for method getCallbackScheme )"
            R"x(on channel viva_wallet_pos/methods)","transactionId":null})x");
}

// Amount and id must both be strings, the amount must read as a number, and so must a tip in third
// place.
TEST_F(EcPaymentHandlers, EcPaymentWithBadArgumentsFailsThePagesCall) {
  // The app is present so that a failure can only come from the arguments; its empty call list
  // then shows that they are checked before the channel is used.
  FakeVivaApp app;
  for (const char* args : {R"(["abc", "T"])", R"([12.34, "T"])", R"(["12.34"])", R"(["12.34", 5])",
                           R"(["1", "T", "x"])", "[]"}) {
    EXPECT_FALSE(call("ec_payment", args).ok) << args;
  }
  EXPECT_TRUE(app.calls.empty());
}

TEST_F(EcPaymentHandlers, TheDemoSaleUsesTheDemoCredentialsAndLogsEveryStep) {
  FakeVivaApp app;
  app.answerQuery("status=success&message=Approved&transactionId=D-1");
  const auto reply = call("ec_payment_demo", R"(["12.34", "T1"])");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.json, R"({"status":1,"message":"Approved","transactionId":"D-1"})");
  const Value& sale = app.last("saleRequest").arguments;
  EXPECT_EQ(sale["ISV_clientId"], kDemoClientId);
  EXPECT_EQ(sale["ISV_clientSecret"], kDemoClientSecret);
  EXPECT_EQ(sale["amount"], 1234);
  EXPECT_EQ(sale["ISV_amount"], 5);
  // The log order is fixed: handler name, the inputs, then the status and message of the reply.
  // The absent tip is logged as the double 0.0.
  EXPECT_EQ(console, (std::vector<std::string>{"ec_payment_demo", "Amount: 12.34", "ID: T1", "tipAmount: 0.0",
                                               "Response", "1", "Approved"}));
}

TEST_F(EcPaymentHandlers, TheDemoSaleRepliesStatus500OnAnyFailureAndNeverShowsTheSecret) {
  struct Case {
    const char* name;
    const char* args;
    // Null stands for the fixture's full settings; the second case leaves out just the demo
    // secret.
    Value settings;
    bool withApp;
    const char* message;  // empty: any text
  } cases[] = {
      {"amount not a number", R"(["zwölf", "T"])", nullptr, true, "FormatException: Invalid number (amount): zwölf"},
      {"no credentials", R"(["1", "T"])", Value{{"vivaDemoIsvClientId", kDemoClientId}}, true,
       "Viva Wallet demo ISV credentials are not configured (vivaDemoIsvClientId and vivaDemoIsvClientSecret in "
       "data/settings.json)"},
      {"no app", R"(["1", "T"])", nullptr, false,
       "MissingImplementation(No implementation found for method getCallbackScheme on channel viva_wallet_pos/methods)"},
  };
  for (const auto& c : cases) {
    InstallationSettings::setCurrent(InstallationSettings(c.settings.is_null() ? settings : c.settings));
    // Optional because the mere existence of the app decides whether the channel answers; it is
    // gone again at the end of the iteration.
    std::optional<FakeVivaApp> app;
    if (c.withApp) app.emplace();
    console.clear();
    const auto reply = call("ec_payment_demo", c.args);
    ASSERT_TRUE(reply.ok) << c.name;
    // Compared as whole text, so a failure reply has these two fields and no transactionId.
    EXPECT_EQ(reply.json, Value({{"status", 500}, {"message", c.message}}).dump()) << c.name;
    if (app) {
      // Amount and credentials are both checked before the first channel call.
      EXPECT_TRUE(app->calls.empty()) << c.name << ": nothing is sent";
    }
    EXPECT_EQ(console.back(), c.message) << c.name;
    for (const auto& line : console) EXPECT_EQ(line.find(kDemoClientSecret), std::string::npos) << line;
    EXPECT_EQ(reply.json.find(kDemoClientSecret), std::string::npos);
  }
}

// Valid JSON, broken JSON, a number and no argument end alike: the call succeeds, the reply has
// status 500, and its message is the one line logged. No app is needed for this.
TEST_F(EcPaymentHandlers, EcPaymentZvtRepliesStatus500ForEveryInput) {
  for (const char* args : {R"(["{\"amount\":1}"])", R"(["broken"])", R"([1])", "[]"}) {
    console.clear();
    const auto reply = call("ec_payment_zvt", args);
    ASSERT_TRUE(reply.ok) << args;
    const Value parsed = Value::parse(reply.json);
    EXPECT_EQ(parsed["status"], 500) << args;
    ASSERT_EQ(console.size(), 1u) << args;
    EXPECT_EQ(console[0], parsed["message"]) << args;
  }
}

}  // namespace
}  // namespace vz::testing
