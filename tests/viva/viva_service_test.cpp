/*
 * Checks the two VivaService calls, from the installation settings to the arguments sent to the
 * app and back to the response. In these tests startTransaction turns missing credentials and
 * channel errors into a fail response with the requested amount, while abortTransaction lets
 * exceptions through. Settings, log sink and VivaWalletPos instance are shared by the whole
 * process, so the fixture sets them before each test and puts them back afterwards.
 */
#include "app/services/viva_service.hpp"
#include "engine/debug_log.hpp"
#include "engine/settings.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/viva/fake_viva_app.hpp"

#include <gtest/gtest.h>

using vz::TransactionStatus;
using vz::Value;
using vz::app::VivaService;
using vz::testing::FakeVivaApp;
using vz::testing::runTask;

namespace {

constexpr const char* kClientId = "abcdefghijklmnopqrstuvwxyz0123456789abcdefghi.apps.vivapayments.com";
constexpr const char* kClientSecret = "Q7rT2mX9pL4vW8sK1nB6cY3hJ5dF0g";

class VivaServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vz::VivaWalletPos::instance().resetForTests();
    vz::InstallationSettings::setCurrent(vz::InstallationSettings(
        Value{{"vivaIsvClientId", kClientId}, {"vivaIsvClientSecret", kClientSecret}}));
    // Each line is copied into a string, because the view need not stay valid after the sink
    // returns.
    vz::setDebugLogSink([this](std::string_view line) { console.emplace_back(line); });
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture, so it has to go before the fixture is destroyed.
    vz::setDebugLogSink({});
    vz::InstallationSettings::setCurrent(vz::InstallationSettings());
    vz::VivaWalletPos::instance().resetForTests();
  }
  std::vector<std::string> console;
};

TEST_F(VivaServiceTest, IsvSaleCarriesTheFeeAndTheConfiguredCredentials) {
  // Amounts arrive in major units and are sent in minor units. The fee is 0.4 percent of the
  // amount: 12.34 gives 0.04936, or 4.936 minor units, sent as 5. For 0.125 the amount rounds up
  // from 12.5 to 13, and the fee of 0.05 minor units rounds to 0.
  struct Case {
    double amount;
    double tip;
    int sent;
    int tipSent;
    int isvSent;
  } cases[] = {{12.34, 1.00, 1234, 100, 5}, {100.00, 0, 10000, 0, 40}, {0.125, 0, 13, 0, 0}};
  for (const auto& c : cases) {
    FakeVivaApp app;
    app.answerQuery("status=success&amount=" + std::to_string(c.sent) + "&transactionId=V1");
    auto response = runTask(VivaService::startTransaction("T1", c.amount, c.tip));
    EXPECT_EQ(response.status, TransactionStatus::success);
    EXPECT_EQ(response.transactionId, "V1");
    const Value& args = app.last("saleRequest").arguments;
    EXPECT_EQ(args["clientTransactionId"], "T1");
    EXPECT_EQ(args["amount"], c.sent) << c.amount;
    EXPECT_EQ(args["tipAmount"], c.tipSent) << c.amount;
    EXPECT_EQ(args["ISV_amount"], c.isvSent) << c.amount;
    EXPECT_EQ(args["ISV_clientId"], kClientId);
    EXPECT_EQ(args["ISV_clientSecret"], kClientSecret);
  }
}

TEST_F(VivaServiceTest, WithoutTheAppTheTransactionFailsWithThePlatformText) {
  auto response = runTask(VivaService::startTransaction("T1", 12.34, 0));
  EXPECT_EQ(response.status, TransactionStatus::fail);
  EXPECT_EQ(response.message,
            "MissingImplementation(No implementation found for method getCallbackScheme on channel "
            "viva_wallet_pos/methods)");
  // A failed start still reports the requested amount, while the fields only the app could fill
  // stay empty.
  EXPECT_DOUBLE_EQ(response.amount, 12.34);
  EXPECT_EQ(response.transactionId, std::nullopt);
  EXPECT_EQ(response.rrn, std::nullopt);
  EXPECT_EQ(response.currency, std::nullopt);
}

TEST_F(VivaServiceTest, AppErrorsBecomeFailResponsesAndNeverShowTheSecret) {
  FakeVivaApp app;
  // The return type is spelled out because the body only throws; it would otherwise be deduced as
  // void.
  app.answerWith([](const std::string&, const Value&) -> Value {
    throw vz::PlatformException("ERR", "Terminal not activated");
  });
  auto response = runTask(VivaService::startTransaction("T1", 5, 0));
  EXPECT_EQ(response.status, TransactionStatus::fail);
  // The whole exception text is kept here, unlike in VivaPaymentService, which passes on the
  // message alone.
  EXPECT_EQ(response.message, "PlatformException(ERR, Terminal not activated, null, null)");
  EXPECT_DOUBLE_EQ(response.amount, 5);
  for (const auto& line : console) EXPECT_EQ(line.find(kClientSecret), std::string::npos) << line;
}

TEST_F(VivaServiceTest, MissingCredentialsFailWithoutAskingTheApp) {
  // Covers no credentials, a missing secret and an empty id; an empty text counts as not
  // configured.
  for (Value settings : {Value::object(), Value{{"vivaIsvClientId", kClientId}},
                         Value{{"vivaIsvClientId", ""}, {"vivaIsvClientSecret", kClientSecret}}}) {
    vz::InstallationSettings::setCurrent(vz::InstallationSettings(settings));
    FakeVivaApp app;
    auto response = runTask(VivaService::startTransaction("T1", 12.34, 0));
    EXPECT_EQ(response.status, TransactionStatus::fail);
    EXPECT_EQ(response.message,
              "Viva Wallet ISV credentials are not configured (vivaIsvClientId and "
              "vivaIsvClientSecret in data/settings.json)");
    EXPECT_DOUBLE_EQ(response.amount, 12.34);
    // The check comes before any channel traffic, so not even the scheme is fetched.
    EXPECT_TRUE(app.calls.empty());
  }
}

TEST_F(VivaServiceTest, AbortAsksTheAppAndLetsFailuresThrough) {
  EXPECT_THROW(runTask(VivaService::abortTransaction()), vz::MissingImplementation);
  FakeVivaApp app;
  // A fail status is an ordinary answer and not an exception, so the abort below ends normally.
  app.answerQuery("status=fail&message=Nothing+to+abort");
  runTask(VivaService::abortTransaction());
  // The attempt without the app stored no scheme, so it is fetched first here.
  EXPECT_EQ(app.methods(), (std::vector<std::string>{"getCallbackScheme", "abortRequest"}));
}

}  // namespace
