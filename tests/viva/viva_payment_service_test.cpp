/*
 * Follows a payment through VivaPaymentService: the operation text picks a sale or a cancellation,
 * the request goes out through the real VivaWalletPos, and the answer comes back as a
 * PaymentResponse or is thrown as a VivaPaymentFailure. FakeVivaApp stands in for the app alone;
 * it records the calls and returns the answer a test has set, so that answer must be set before
 * paying. The VivaWalletPos instance outlives each test and remembers the callback scheme, which
 * is why it is reset around tests and between many of the table cases.
 */
#include "zvt/viva_payment_service.hpp"

#include "channels/viva_wallet_pos.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/viva/fake_viva_app.hpp"

#include <gtest/gtest.h>

using vz::Value;
using vz::testing::FakeVivaApp;
using vz::testing::runTask;
using vz::zvt::AmountInfo;
using vz::zvt::CardInfo;
using vz::zvt::PaymentResponse;
using vz::zvt::VivaPaymentFailure;
using vz::zvt::VivaPaymentService;

namespace {

class VivaPaymentServiceTest : public ::testing::Test {
 protected:
  // Forgets a scheme fetched by an earlier test; otherwise getCallbackScheme would be missing from
  // the call lists checked below.
  void SetUp() override { vz::VivaWalletPos::instance().resetForTests(); }
  void TearDown() override { vz::VivaWalletPos::instance().resetForTests(); }

  PaymentResponse pay(AmountInfo amount, const std::string& operation,
                      std::optional<std::string> reference = std::nullopt, int receipt = 1,
                      int trace = 1) {
    return runTask(service.startPayment(amount, operation, std::move(reference), receipt, trace));
  }
  // The failure a payment ends with; fails the test when it succeeds.
  VivaPaymentFailure failureOf(AmountInfo amount, const std::string& operation) {
    // Only VivaPaymentFailure is caught. Any other exception leaves the helper and fails the test,
    // which shows that the service wraps channel errors.
    try {
      pay(amount, operation);
    } catch (const VivaPaymentFailure& failure) {
      return failure;
    }
    ADD_FAILURE() << "the payment did not fail";
    // ADD_FAILURE does not leave the function, so a value is still needed; code 0 matches none of
    // the expected codes.
    return VivaPaymentFailure("", 0);
  }

  VivaPaymentService service{vz::zvt::VivaWalletGateway{vz::VivaWalletPos::instance()}};
};

TEST_F(VivaPaymentServiceTest, PaymentIsASaleWithTheTraceNumberInTheClientTransactionId) {
  FakeVivaApp app;
  app.answerQuery("status=success&amount=1250");
  pay({1250, 978}, "Payment", std::nullopt, 3, 5);
  EXPECT_EQ(app.methods(), (std::vector<std::string>{"getCallbackScheme", "saleRequest"}));
  const Value& args = app.last("saleRequest").arguments;
  // The id is built from the trace number 5, not from the receipt number 3.
  EXPECT_EQ(args["clientTransactionId"], "ZVT_5");
  EXPECT_EQ(args["amount"], 1250);
}

TEST_F(VivaPaymentServiceTest, RefundsAndReversalsCancelTheReference) {
  // The operation is matched without regard to case or to surrounding spaces, tabs and line
  // breaks. Both words lead to a cancellation, with or without a reference.
  struct Case {
    const char* operation;
    std::optional<std::string> reference;
  } cases[] = {{"  Reversal ", "R-1"}, {"Refund", std::nullopt}, {"REFUND", "R-2"}, {"\treversal\n", std::nullopt}};
  for (const auto& c : cases) {
    FakeVivaApp app;
    app.answerQuery("status=success&amount=1000");
    pay({1000, 978}, c.operation, c.reference);
    // Only the last call is checked, so it makes no difference whether the scheme was fetched
    // before it.
    ASSERT_EQ(app.methods().back(), "cancelRequest") << c.operation;
    const Value& args = app.last("cancelRequest").arguments;
    // A missing reference must arrive as null, not as an empty text.
    EXPECT_EQ(args["referenceNumber"], c.reference ? Value(*c.reference) : Value()) << c.operation;
    EXPECT_EQ(args["amount"], 1000);
  }
}

TEST_F(VivaPaymentServiceTest, ApprovedAnswerBecomesThePaymentResponse) {
  FakeVivaApp app;
  app.answerQuery(
      "status=success&amount=1250&currency=978&cardType=VISA+DEBIT&accountNumber=4111+11**+****+1111"
      "&authorisationCode=123456&referenceNumber=R-77&rrn=409012345678");
  auto response = pay({1250, 978}, "Payment", std::nullopt, 7, 2);
  // Receipt number 7 comes from the request, the rest from the answer. The card number is rebuilt
  // from its last four digits behind 5412, so 4111 11** **** 1111 becomes 5412 **** **** 1111.
  EXPECT_EQ(response, (PaymentResponse{{1250, 978}, 7, {"5412 **** **** 1111", "VISA DEBIT", 10},
                                       "123456", "R-77", "409012345678"}));
}

TEST_F(VivaPaymentServiceTest, AmountComesFromTheAppAndCurrencyFallsBackToTheRequest) {
  // The reported amount wins over the requested one, even when it is missing and so counts as 0.
  // In the second case 12.5 minor units become 0.125 major units and round back up to 13. A
  // currency that is missing or not a number, such as abc, is replaced by the requested one, here
  // 756.
  struct Case {
    const char* query;
    AmountInfo requested;
    AmountInfo reported;
  } cases[] = {
      {"status=success&amount=1250", {1250, 978}, {1250, 978}},
      {"status=success&amount=12.5", {1250, 978}, {13, 978}},  // 0.125 major units
      {"status=success&amount=1000&currency=840", {1250, 978}, {1000, 840}},
      {"status=success&amount=999&currency=abc", {1250, 756}, {999, 756}},
      {"status=success", {1250, 978}, {0, 978}},
  };
  for (const auto& c : cases) {
    FakeVivaApp app;
    // Drops the scheme kept from the previous case, so each case starts like a first payment.
    vz::VivaWalletPos::instance().resetForTests();
    app.answerQuery(c.query);
    EXPECT_EQ(pay(c.requested, "Payment").amount, c.reported) << c.query;
  }
}

TEST_F(VivaPaymentServiceTest, CardFromTheAnswer) {
  // Without an account number the last digits are 0000, and fewer than four are padded on the
  // left: 12 becomes 0012. Without a card type the name is Card and the type 6.
  struct Case {
    const char* query;
    CardInfo card;
  } cases[] = {
      {"status=success&cardType=VISA+DEBIT", {"5412 **** **** 0000", "VISA DEBIT", 10}},
      {"status=success&cardType=Mastercard&accountNumber=5412+75**+****+9876", {"5412 **** **** 9876", "Mastercard", 6}},
      {"status=success&cardType=Girocard", {"5412 **** **** 0000", "Girocard", 5}},
      {"status=success&cardType=American+Express", {"5412 **** **** 0000", "American Express", 8}},
      {"status=success&cardType=AMEX", {"5412 **** **** 0000", "AMEX", 8}},
      {"status=success&cardType=Maestro", {"5412 **** **** 0000", "Maestro", 6}},
      {"status=success&accountNumber=****+12", {"5412 **** **** 0012", "Card", 6}},
      {"status=success", {"5412 **** **** 0000", "Card", 6}},
  };
  for (const auto& c : cases) {
    FakeVivaApp app;
    vz::VivaWalletPos::instance().resetForTests();
    app.answerQuery(c.query);
    EXPECT_EQ(pay({100, 978}, "Payment").card, c.card) << c.query;
  }
}

TEST_F(VivaPaymentServiceTest, CardTypesAndLastDigits) {
  // Names are matched by the words in them, ignoring case. A name with both visa and mastercard
  // gives 10, so visa takes precedence; unknown and empty names fall back to 6.
  struct TypeCase {
    const char* name;
    int type;
  } types[] = {{"VISA DEBIT", 10}, {"Mastercard", 6}, {"Girocard", 5}, {"American Express", 8},
               {"Maestro", 6},     {"Card", 6},       {"visa mastercard", 10}, {"", 6}};
  for (const auto& c : types) EXPECT_EQ(VivaPaymentService::_cardTypeId(c.name), c.type) << c.name;

  // Everything but digits is dropped before the last four are taken: 12-34-56 becomes 123456 and
  // then 3456. Two digits stay two here, since the padding to 0012 happens later; no digits at all
  // give 0000.
  struct DigitCase {
    const char* text;
    const char* last;
  } digits[] = {{"4111 11** **** 1111", "1111"}, {"**** 12", "12"}, {"", "0000"},
                {"****", "0000"},                {"12-34-56", "3456"}, {"1 2 3 4 5", "2345"}};
  for (const auto& c : digits) EXPECT_EQ(VivaPaymentService::_last4Digits(c.text), c.last) << c.text;
}

TEST_F(VivaPaymentServiceTest, DeclinesAndCancelsCarryTheResultCode) {
  struct Case {
    const char* answer;  // a query, or a whole answer when it does not start with "status"
    const char* operation;
    // The codes are written in hexadecimal here but appear in decimal in the failure text: 0x8E is
    // 142 and 0x8F is 143. An empty answer gives 0x8F for a payment but 0x8E for a refund, while
    // an unreadable answer gives 0x8F for a reversal too.
    int code;
    const char* message;
    const char* text;
  } cases[] = {
      {"status=userCanceled&message=User+canceled", "Payment", 0x8E, "User canceled",
       "VivaPaymentFailure(142): User canceled"},
      {"status=fail&message=Card+declined", "Payment", 0x8F, "Card declined",
       "VivaPaymentFailure(143): Card declined"},
      {"(-4) USER_CANCEL", "Payment", 0x8E, "User canceled", "VivaPaymentFailure(142): User canceled"},
      {"", "Payment", 0x8F, "Empty response received from Viva Wallet POS",
       "VivaPaymentFailure(143): Empty response received from Viva Wallet POS"},
      {"", "Refund", 0x8E, "User canceled", "VivaPaymentFailure(142): User canceled"},
      {"://x", "Reversal", 0x8F, "Invalid response received from Viva Wallet POS",
       "VivaPaymentFailure(143): Invalid response received from Viva Wallet POS"},
  };
  for (const auto& c : cases) {
    FakeVivaApp app;
    vz::VivaWalletPos::instance().resetForTests();
    std::string answer = c.answer;
    // Only texts that start with "status" are turned into callback addresses; the empty, plain and
    // broken answers go out as they stand.
    if (answer.rfind("status", 0) == 0) answer = "viva-test://callback?" + answer;
    app.answerWith(Value(answer));
    auto failure = failureOf({100, 978}, c.operation);
    EXPECT_EQ(failure.code(), c.code) << c.answer;
    EXPECT_EQ(failure.message(), c.message) << c.answer;
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(failure.what(), c.text) << c.answer;
  }
}

TEST_F(VivaPaymentServiceTest, ChannelFailuresBecome8F) {
  {
    // No FakeVivaApp exists yet in this test, so nothing handles the channel and the first call,
    // the scheme, is the one that fails.
    auto failure = failureOf({100, 978}, "Payment");
    EXPECT_EQ(failure.code(), 0x8F);
    EXPECT_EQ(failure.message(),
              "MissingImplementation(No implementation found for method getCallbackScheme on "
              "channel viva_wallet_pos/methods)");
  }
  // A platform error with a message passes on just that message; without one, the whole exception
  // text is used instead.
  struct Case {
    vz::PlatformException error;
    const char* message;
  } cases[] = {
      {vz::PlatformException("BUSY", "Another transaction is running"), "Another transaction is running"},
      {vz::PlatformException("BUSY"), "PlatformException(BUSY, null, null, null)"},
  };
  for (const auto& c : cases) {
    FakeVivaApp app;
    // The exception is copied into the handler, so the handler does not depend on the loop
    // variable.
    app.answerWith([error = c.error](const std::string&, const Value&) -> Value { throw error; });
    auto failure = failureOf({100, 978}, "Payment");
    EXPECT_EQ(failure.code(), 0x8F);
    EXPECT_EQ(failure.message(), c.message);
  }
}

}  // namespace
