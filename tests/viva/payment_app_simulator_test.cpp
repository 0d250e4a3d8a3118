/*
 * Runs the real VivaWalletPos code against a simulated payment app that answers on the
 * "viva_wallet_pos/methods" channel. The fixture's tests install the simulator in one mode with a
 * delay, then call the channel directly for the raw callback text, or go through VivaWalletPos or
 * VivaPaymentService for the parsed result. The channel handler and the VivaWalletPos instance are
 * shared by the whole process, so both are cleared after each of these tests. The last test needs
 * neither, as it only maps mode names to modes.
 */
#include "tools/payment_app_simulator/payment_app_simulator.hpp"

#include "channels/viva_wallet_pos.hpp"
#include "engine/async/timers.hpp"
#include "engine/channels.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "zvt/viva_payment_service.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

using namespace std::chrono_literals;
using vz::TransactionStatus;
using vz::Value;
using vz::VivaWalletPos;
using vz::testing::runTask;
using vz::tools::PaymentAppMode;
using vz::tools::installPaymentAppSimulator;

namespace {

class PaymentAppSimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override { VivaWalletPos::instance().resetForTests(); }
  void TearDown() override {
    // A handler left registered would go on answering in later tests, including those that expect
    // MissingImplementation.
    vz::channels().setMethodHandler("viva_wallet_pos/methods", nullptr);
    VivaWalletPos::instance().resetForTests();
  }
  // Skips the parsing in VivaWalletPos, so a test sees the answer exactly as it crossed the
  // channel.
  static std::string rawAnswer(const std::string& method, Value arguments) {
    return runTask(vz::MethodChannel("viva_wallet_pos/methods").invoke(method, std::move(arguments)))
        .get<std::string>();
  }
};

TEST_F(PaymentAppSimulatorTest, ApprovalReadsLikeTheAppsCallback) {
  installPaymentAppSimulator(PaymentAppMode::approve, 0ms);
  EXPECT_EQ(rawAnswer("getCallbackScheme", nullptr), "vivapaysim://result");
  // The zone offset goes out unescaped, as the app writes it.
  std::string raw = rawAnswer("saleRequest", Value{{"amount", 1234}});
  // With a start position of 0, rfind can match only at the beginning, which makes this a
  // starts-with check.
  EXPECT_EQ(raw.rfind("vivapaysim://result?status=success&", 0), 0u) << raw;
  // A plus sign in a query otherwise reads as a space, so the parser has to cope with this offset;
  // the date check below depends on it.
  EXPECT_NE(raw.find("+01:00"), std::string::npos) << raw;

  auto sale = runTask(VivaWalletPos::instance().sale("T1", 12.5));
  EXPECT_EQ(sale.status, TransactionStatus::success);
  EXPECT_EQ(sale.message, "Transaction approved");
  EXPECT_DOUBLE_EQ(sale.amount, 12.5);
  EXPECT_EQ(sale.currency, 978);
  EXPECT_EQ(sale.accountNumber, "4111 11** **** 1111");
  EXPECT_EQ(sale.cardType, "VISA");
  for (const auto* field : {&sale.referenceNumber, &sale.rrn, &sale.authorisationCode, &sale.tid,
                            &sale.aid, &sale.transactionId}) {
    // ASSERT leaves the test here, so an empty optional is never dereferenced on the next line.
    ASSERT_TRUE(field->has_value());
    EXPECT_FALSE((*field)->empty());
  }
  ASSERT_TRUE(sale.transactionDate.has_value());
  // Losing the +01:00 would move the time by an hour, far more than the minute allowed; abs
  // catches a shift in either direction.
  auto skew = std::chrono::abs(*sale.transactionDate - std::chrono::system_clock::now());
  EXPECT_LT(skew, std::chrono::minutes(1));  // the offset was read back, not dropped

  auto refund = runTask(VivaWalletPos::instance().cancel(sale.referenceNumber, 12.5));
  EXPECT_EQ(refund.status, TransactionStatus::success);
  EXPECT_NE(refund.referenceNumber, sale.referenceNumber);
  EXPECT_EQ(runTask(VivaWalletPos::instance().abort()).status, TransactionStatus::success);
}

TEST_F(PaymentAppSimulatorTest, ModesAsTheAppsOutcomes) {
  // The cancel flag picks cancel() over sale(). It matters for an empty answer, which is a failure
  // for a sale but a user cancel for a cancellation.
  struct Case {
    PaymentAppMode mode;
    bool cancel;
    TransactionStatus status;
    const char* message;
  } cases[] = {
      {PaymentAppMode::decline, false, TransactionStatus::fail, "Transaction declined"},
      {PaymentAppMode::cancel, false, TransactionStatus::userCanceled, "User canceled"},
      {PaymentAppMode::empty, false, TransactionStatus::fail, "Empty response received from Viva Wallet POS"},
      {PaymentAppMode::empty, true, TransactionStatus::userCanceled, "User canceled"},
      {PaymentAppMode::malformed, false, TransactionStatus::fail, "Invalid response received from Viva Wallet POS"},
  };
  for (const auto& c : cases) {
    installPaymentAppSimulator(c.mode, 0ms);
    auto& pos = VivaWalletPos::instance();
    auto response = c.cancel ? runTask(pos.cancel("R", 1)) : runTask(pos.sale("T", 1));
    EXPECT_EQ(response.status, c.status) << static_cast<int>(c.mode);
    EXPECT_EQ(response.message, c.message) << static_cast<int>(c.mode);
  }
  installPaymentAppSimulator(PaymentAppMode::cancel, 0ms);
  // On a user cancel the app sends plain text with this marker, not a callback address with a
  // status; VivaWalletPos turns it into userCanceled above.
  EXPECT_NE(rawAnswer("saleRequest", Value::object()).find("(-4) USER_CANCEL"), std::string::npos);
  // An unknown method name is reported as missing even though a handler is installed.
  EXPECT_THROW(rawAnswer("refundEverything", nullptr), vz::MissingImplementation);
}

TEST_F(PaymentAppSimulatorTest, AnswersAfterTheDelayWithoutHoldingTheLoop) {
  using namespace asio::experimental::awaitable_operators;
  installPaymentAppSimulator(PaymentAppMode::approve, 200ms);
  std::vector<std::string> order;
  auto start = std::chrono::steady_clock::now();
  auto sale = [&]() -> asio::awaitable<void> {
    co_await VivaWalletPos::instance().sale("T", 1);
    order.push_back("answer");
  };
  auto tick = [&]() -> asio::awaitable<void> {
    co_await vz::sleepFor(50ms);
    order.push_back("tick");
  };
  // The && operator runs both coroutines on one loop and waits for both. The tick is due at 50 ms
  // and the answer at 200 ms; a simulator that blocked the thread would keep the tick from running
  // on time.
  runTask(sale() && tick());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(order, (std::vector<std::string>{"tick", "answer"}));
}

TEST_F(PaymentAppSimulatorTest, ForwardedPaymentCarriesTheSimulatedCard) {
  installPaymentAppSimulator(PaymentAppMode::approve, 0ms);
  vz::zvt::VivaPaymentService service{vz::zvt::VivaWalletGateway{VivaWalletPos::instance()}};
  auto payment = runTask(service.startPayment({1250, 978}, "Payment", std::nullopt, 4, 9));
  EXPECT_EQ(payment.amount, (vz::zvt::AmountInfo{1250, 978}));
  // The service keeps only the last four digits, 1111, and puts them behind a fixed 5412 prefix,
  // so the simulated 4111 11 start is gone. VISA gives card type 10.
  EXPECT_EQ(payment.card, (vz::zvt::CardInfo{"5412 **** **** 1111", "VISA", 10}));
  EXPECT_EQ(payment.receiptNumber, 4);
  EXPECT_TRUE(payment.referenceNumber.has_value());
}

TEST(PaymentAppModes, Names) {
  EXPECT_EQ(vz::tools::parsePaymentAppMode("approve"), PaymentAppMode::approve);
  EXPECT_EQ(vz::tools::parsePaymentAppMode("decline"), PaymentAppMode::decline);
  EXPECT_EQ(vz::tools::parsePaymentAppMode("cancel"), PaymentAppMode::cancel);
  EXPECT_EQ(vz::tools::parsePaymentAppMode("empty"), PaymentAppMode::empty);
  EXPECT_EQ(vz::tools::parsePaymentAppMode("malformed"), PaymentAppMode::malformed);
  // Names are matched with their case, and an unknown one gives nullopt.
  EXPECT_EQ(vz::tools::parsePaymentAppMode("Approve"), std::nullopt);
}

}  // namespace
