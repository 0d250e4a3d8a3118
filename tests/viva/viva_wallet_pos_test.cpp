/*
 * Tests VivaWalletPos directly: the argument maps it sends for sale, ISV sale, cancel and abort,
 * and how it reads the text that comes back. A call first fetches the app's callback scheme if
 * none is stored, then sends its request, then turns the answer into a response record. Answers
 * that are texts end in a status, even when empty or unreadable, whereas answers of another kind
 * and channel errors are thrown. The stored scheme lives in the shared instance, so the fixture
 * clears it around each test, and FakeVivaApp records the calls so that their order can be
 * checked.
 */
#include "channels/viva_wallet_pos.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/viva/fake_viva_app.hpp"

#include <gtest/gtest.h>

using vz::TransactionStatus;
using vz::Value;
using vz::VivaWalletPos;
using vz::testing::FakeVivaApp;
using vz::testing::runTask;

namespace {

class VivaWalletPosTest : public ::testing::Test {
 protected:
  void SetUp() override { pos().resetForTests(); }
  void TearDown() override { pos().resetForTests(); }
  static VivaWalletPos& pos() { return VivaWalletPos::instance(); }

  // Argument maps are compared as JSON text, so the key order counts too.
  static void expectArguments(const Value& actual, const char* expectedJson) {
    // Parsing and dumping the expected text removes its line breaks and spacing, so the literals
    // can be wrapped freely.
    EXPECT_EQ(actual.dump(), Value::parse(expectedJson).dump());
  }
};

TEST_F(VivaWalletPosTest, SaleSendsItsArgumentMap) {
  FakeVivaApp app;
  runTask(pos().sale("T-17", 0.125));
  // The scheme has to be known before the request goes out, so a first sale makes two calls, in
  // this order.
  EXPECT_EQ(app.methods(), (std::vector<std::string>{"getCallbackScheme", "saleRequest"}));
  EXPECT_TRUE(app.calls[0].arguments.is_null());
  // The amount is sent in minor units: 0.125 becomes 12.5 and rounds up to 13. A tip that was not
  // given is sent as null rather than left out.
  expectArguments(app.last("saleRequest").arguments, R"({"merchantKey": "deprecated",
      "clientTransactionId": "T-17", "amount": 13, "tipAmount": null, "show_receipt": false,
      "show_transaction_result": false, "show_rating": false, "saleToAcquirerData": null})");
}

TEST_F(VivaWalletPosTest, IsvSaleSendsItsArgumentMap) {
  FakeVivaApp app;
  // The fee is passed in major units, 12.34 / 100 * 0.4 = 0.04936, and is sent as 5 after rounding
  // 4.936. The tip of 1.0 becomes 100. Unlike a plain sale, this one asks for a receipt.
  runTask(pos().isvSale("T1", "client-id", "client-secret", 12.34, 12.34 / 100 * 0.4, 1.0));
  expectArguments(app.last("saleRequest").arguments, R"({"merchantKey": "deprecated",
      "clientTransactionId": "T1", "amount": 1234, "tipAmount": 100, "show_receipt": true,
      "show_transaction_result": false, "show_rating": false, "saleToAcquirerData": null,
      "ISV_amount": 5, "ISV_clientId": "client-id", "ISV_clientSecret": "client-secret",
      "ISV_merchantId": null, "ISV_currencyCode": 978, "ISV_sourceCode": "Default",
      "ISV_customerTrns": null, "ISV_merchantSourceCode": null, "ISV_clientTransactionId": null})");
}

TEST_F(VivaWalletPosTest, CancelSendsItsArgumentMapWithOrWithoutReference) {
  FakeVivaApp app;
  runTask(pos().cancel("R-1", 10));
  expectArguments(app.last("cancelRequest").arguments, R"({"merchantKey": "deprecated",
      "referenceNumber": "R-1", "amount": 1000, "orderCode": null, "shortOrderCode": null,
      "txnDateFrom": null, "txnDateTo": null, "show_receipt": false,
      "show_transaction_result": false, "show_rating": false})");
  // Without a reference the key stays in the map with a null value, so both calls send the same
  // set of keys.
  runTask(pos().cancel(std::nullopt, 2.5));
  expectArguments(app.last("cancelRequest").arguments, R"({"merchantKey": "deprecated",
      "referenceNumber": null, "amount": 250, "orderCode": null, "shortOrderCode": null,
      "txnDateFrom": null, "txnDateTo": null, "show_receipt": false,
      "show_transaction_result": false, "show_rating": false})");
}

TEST_F(VivaWalletPosTest, AbortSendsOnlyTheMerchantKey) {
  FakeVivaApp app;
  app.answerQuery("status=success&message=Aborted");
  auto response = runTask(pos().abort());
  expectArguments(app.last("abortRequest").arguments, R"({"merchantKey": "deprecated"})");
  EXPECT_EQ(response.status, TransactionStatus::success);
  EXPECT_EQ(response.message, "Aborted");
}

// The first sale gets an empty scheme and still goes ahead, but an empty scheme counts as not
// fetched, so the second sale asks again. From then on the stored value is used, and cancel and
// abort send only their own requests.
TEST_F(VivaWalletPosTest, CallbackSchemeIsFetchedOnceAndAgainOnlyWhileEmpty) {
  FakeVivaApp app;
  app.schemeAnswers("");
  runTask(pos().sale("a", 1));
  app.schemeAnswers("viva-test://callback");
  runTask(pos().sale("b", 1));
  runTask(pos().cancel("R", 1));
  runTask(pos().abort());
  EXPECT_EQ(app.methods(),
            (std::vector<std::string>{"getCallbackScheme", "saleRequest", "getCallbackScheme",
                                      "saleRequest", "cancelRequest", "abortRequest"}));
  EXPECT_EQ(pos().callbackScheme(), "viva-test://callback");
}

TEST_F(VivaWalletPosTest, AnswersThatAreNotTextsFail) {
  FakeVivaApp app;
  // A scheme answer that is not a text stops the sale before saleRequest is sent, and the stored
  // scheme stays empty, so the next sale asks for it again.
  app.schemeAnswers(nullptr);
  EXPECT_THROW(runTask(pos().sale("a", 1)), std::runtime_error);
  EXPECT_EQ(app.methods(), std::vector<std::string>{"getCallbackScheme"});
  EXPECT_EQ(pos().callbackScheme(), "");

  app.schemeAnswers("viva-test://callback");
  // This time the scheme is good and the request itself gets a map, so the error text must name
  // saleRequest.
  app.answerWith(Value{{"status", "success"}});
  try {
    runTask(pos().sale("a", 1));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Type error: saleRequest on viva_wallet_pos/methods answered a map where a text "
                 "was expected");
  }
}

TEST_F(VivaWalletPosTest, SuccessAnswerFillsTheRecord) {
  FakeVivaApp app;
  // The plus signs in cardType and accountNumber style values stand for spaces, but the one in
  // transactionDate belongs to the zone offset. The query also holds keys that have no check
  // below, which must not disturb the others.
  app.answerQuery(
      "status=success&amount=250&currency=978&transactionId=T1&rrn=123456789012&cardType=VISA"
      "&referenceNumber=R-9&accountNumber=4111+11**+****+1111&authorisationCode=A1B2&tid=TID1"
      "&aid=A0000000031010&transactionDate=2024-03-03T14:05:09+01:00&clientTransactionId=T1"
      "&ISV_clientSecret=x&tipAmount=0");
  auto response = runTask(pos().sale("T1", 2.5));
  EXPECT_EQ(response.status, TransactionStatus::success);
  // The answer holds no message, which gives an empty text and not an error.
  EXPECT_EQ(response.message, "");
  // Minor units are turned back into major units: 250 becomes 2.5.
  EXPECT_DOUBLE_EQ(response.amount, 2.5);
  EXPECT_EQ(response.currency, 978);
  EXPECT_EQ(response.transactionId, "T1");
  EXPECT_EQ(response.rrn, "123456789012");
  EXPECT_EQ(response.cardType, "VISA");
  EXPECT_EQ(response.referenceNumber, "R-9");
  EXPECT_EQ(response.accountNumber, "4111 11** **** 1111");
  EXPECT_EQ(response.authorisationCode, "A1B2");
  EXPECT_EQ(response.tid, "TID1");
  EXPECT_EQ(response.aid, "A0000000031010");
  using namespace std::chrono;
  // The time is stored as a UTC instant, so 14:05:09+01:00 has to come out as 13:05:09.
  EXPECT_EQ(response.transactionDate, sys_days{year{2024} / 3 / 3} + hours{13} + minutes{5} + seconds{9});
}

TEST_F(VivaWalletPosTest, AnswersTheAppCouldGive) {
  // The status is compared with its exact case, so SUCCESS is a failure, as is a missing status;
  // the message is kept in both cases. The USER_CANCEL marker counts even in the middle of a text.
  // Only the empty answer is read differently by sale and cancel.
  struct Case {
    const char* answer;  // "{scheme}" stands for the app's callback scheme
    bool cancel;
    TransactionStatus status;
    const char* message;
  } cases[] = {
      {"", false, TransactionStatus::fail, "Empty response received from Viva Wallet POS"},
      {"", true, TransactionStatus::userCanceled, "User canceled"},
      {"Transaction failed (-4) USER_CANCEL", false, TransactionStatus::userCanceled, "User canceled"},
      {"{scheme}?status=SUCCESS&message=ok", false, TransactionStatus::fail, "ok"},
      {"{scheme}?message=no+status", false, TransactionStatus::fail, "no status"},
      {"{scheme}?status=fail&message=Card+declined", true, TransactionStatus::fail, "Card declined"},
      {"{scheme}?status=userCanceled", false, TransactionStatus::userCanceled, ""},
      {"://garbage", false, TransactionStatus::fail, "Invalid response received from Viva Wallet POS"},
      {"://garbage", true, TransactionStatus::fail, "Invalid response received from Viva Wallet POS"},
  };
  for (const auto& c : cases) {
    FakeVivaApp app;
    pos().resetForTests();
    std::string answer = c.answer;
    // The 8 below is the length of "{scheme}"; answers without the placeholder are sent unchanged.
    if (auto at = answer.find("{scheme}"); at != std::string::npos) {
      answer.replace(at, 8, "viva-test://callback");
    }
    app.answerWith(Value(answer));
    auto response = c.cancel ? runTask(pos().cancel("R", 1)) : runTask(pos().sale("T", 1));
    EXPECT_EQ(response.status, c.status) << c.answer << (c.cancel ? " (cancel)" : " (sale)");
    EXPECT_EQ(response.message, c.message) << c.answer;
  }
}

TEST_F(VivaWalletPosTest, MissingAndUnreadableFieldsAreEmpty) {
  FakeVivaApp app;
  app.answerQuery("status=success&amount=abc&currency=EUR&transactionDate=someday");
  auto response = runTask(pos().sale("T", 1));
  // The amount is a plain number without an empty state, so an unreadable one becomes 0, while the
  // optional fields become nullopt.
  EXPECT_EQ(response.amount, 0);
  EXPECT_EQ(response.currency, std::nullopt);
  EXPECT_EQ(response.transactionDate, std::nullopt);
  EXPECT_EQ(response.rrn, std::nullopt);
  EXPECT_EQ(response.transactionId, std::nullopt);
}

TEST_F(VivaWalletPosTest, ChannelFailuresPropagate) {
  {
    // No app on this platform: the very first call, the scheme, names the failure.
    try {
      // If this returns normally, FAIL reports it; without that line a sale that wrongly succeeded
      // would pass unnoticed.
      runTask(pos().sale("T", 1));
      FAIL();
    } catch (const vz::MissingImplementation& e) {
      EXPECT_STREQ(e.what(),
                   "MissingImplementation(No implementation found for method getCallbackScheme on "
                   "channel viva_wallet_pos/methods)");
    }
  }
  FakeVivaApp app;
  app.answerWith([](const std::string&, const Value&) -> Value {
    throw vz::PlatformException("BUSY", "Another transaction is running");
  });
  // The platform error comes out with its own type; turning it into a fail response or a result
  // code is left to the services above this class.
  EXPECT_THROW(runTask(pos().cancel("R", 1)), vz::PlatformException);
}

TEST(TransactionStatus, TextFormsAndIndices) {
  EXPECT_EQ(vz::toString(TransactionStatus::fail), "TransactionStatus.fail");
  EXPECT_EQ(vz::toString(TransactionStatus::success), "TransactionStatus.success");
  EXPECT_EQ(vz::toString(TransactionStatus::userCanceled), "TransactionStatus.userCanceled");
  // Pins the numbers as well as the texts, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(TransactionStatus::fail), 0);
  EXPECT_EQ(static_cast<int>(TransactionStatus::success), 1);
  EXPECT_EQ(static_cast<int>(TransactionStatus::userCanceled), 2);
}

}  // namespace
