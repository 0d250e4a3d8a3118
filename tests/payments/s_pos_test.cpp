// The S-POS bridge: the argument maps sent on "s_pos" and the result records read from the app's
// answers, with their map forms.
#include "channels/s_pos.hpp"
#include "engine/channels.hpp"
#include "tests/engine/loop_helpers.hpp"

#include <gtest/gtest.h>

namespace vz::testing {
namespace {

// Hand-made answers are read into SPosTransactionResult and SPosConnectResult and written back as
// maps, then SPos::connect and SPos::startPayment run over the channel with a handler playing the
// app. The channel registry is shared by the tests, so the one that installs a handler takes it
// away again, and the last test relies on finding none.
TEST(SPosResults, AnAnswerWithOnlySomeKeysKeepsTheRestNull) {
  const auto result = SPosTransactionResult::fromMap(Value{{"resultCode", 0}, {"customerReceiptXml", "<R/>"}});
  EXPECT_EQ(result.resultCode, 0);
  EXPECT_EQ(result.customerReceiptXml, "<R/>");
  EXPECT_EQ(result.merchantReceiptXml, std::nullopt);
  // Absent keys are written as null instead of being left out, and comparing the dump fixes the
  // order of the keys as well.
  EXPECT_EQ(result.toMap().dump(),
            R"({"resultCode":0,"errorMessage":null,"transactionResult":null,"transactionType":null,)"
            R"("resultState":null,"amount":null,"tipAmount":null,"taxAmount":null,"transactionData":null,)"
            R"("cardCircuit":null,"cardPAN":null,"merchant":null,"terminalId":null,"merchantReceiptXml":null,)"
            R"("customerReceiptXml":"<R/>"})");
}

TEST(SPosResults, NoAnswerIsAnEmptyMap) {
  // A null answer and an empty map are treated alike: the code becomes -1, so a missing answer
  // cannot pass for the 0 of a real one.
  const auto connect = SPosConnectResult::fromMap(nullptr);
  EXPECT_EQ(connect.toMap().dump(), R"({"resultCode":-1,"errorMessage":null})");
  const auto payment = SPosTransactionResult::fromMap(Value::object());
  EXPECT_EQ(payment.resultCode, -1);
  EXPECT_EQ(payment.toMap().size(), 15u);
}

TEST(SPosResults, MistypedAnswersAreTypeFailures) {
  // A code as text, a fractional code, a number and an array where a text belongs, and finally
  // answers that are no maps. The empty array shows that only an empty map or null counts as no
  // answer.
  for (const Value& answer : {Value{{"resultCode", "0"}}, Value{{"resultCode", 1.5}}, Value{{"errorMessage", 3}},
                              Value{{"cardPAN", Value::array()}}, Value("text"), Value::array()}) {
    EXPECT_THROW(SPosTransactionResult::fromMap(answer), std::runtime_error) << answer.dump();
  }
  EXPECT_THROW(SPosConnectResult::fromMap(Value{{"resultCode", "0"}}), std::runtime_error);
  // Extra keys are the app's affair.
  EXPECT_NO_THROW(SPosConnectResult::fromMap(Value{{"resultCode", 0}, {"version", 3}}));
}

TEST(SPosChannel, BothMethodsSendTheirMapsInOrderAllAsTexts) {
  std::vector<std::pair<std::string, Value>> calls;
  // Both methods get the same answer, so the code is checked on one record and the message on the
  // other.
  channels().setMethodHandler("s_pos", [&](const std::string& method, const Value& arguments) -> asio::awaitable<Value> {
    calls.emplace_back(method, arguments);
    co_return Value{{"resultCode", 3}, {"errorMessage", "busy"}};
  });
  const auto connect = runTask(SPos::connect());
  const auto payment = runTask(SPos::startPayment("1234", "0", "T1"));
  // The handler refers to the local calls vector, so it is removed before an ASSERT could leave
  // the test early.
  channels().setMethodHandler("s_pos", nullptr);
  EXPECT_EQ(connect.resultCode, 3);
  EXPECT_EQ(payment.errorMessage, "busy");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, "CONNECT");
  EXPECT_EQ(calls[0].second.dump(), R"({"appId":"TESTCLIENT"})");
  EXPECT_EQ(calls[1].first, "START_PAYMENT");
  // The caller gives only the two amounts and the id; transaction type, currency and language are
  // filled in by startPayment.
  EXPECT_EQ(calls[1].second.dump(),
            R"({"transactionType":"CardPayment","currencyIso":"EUR","amount":"1234","taxAmount":"0",)"
            R"("transactionId":"T1","languageCode":"de"})");
}

TEST(SPosChannel, WithoutTheAppBothFailWithMissingImplementation) {
  EXPECT_THROW(runTask(SPos::connect()), MissingImplementation);
  EXPECT_THROW(runTask(SPos::startPayment("1", "0", "T")), MissingImplementation);
}

}  // namespace
}  // namespace vz::testing
