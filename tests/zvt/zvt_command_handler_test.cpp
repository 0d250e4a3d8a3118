// The terminal's dialogues as the register sees them: every command of the command table with the
// exact APDUs in their order, payments with the app approving, declining or being aborted,
// reversals, receipt repetition and the counters.
#include "tests/zvt/zvt_test_support.hpp"
#include "zvt/zvt_event_bus.hpp"

#include <gtest/gtest.h>

namespace vz::testing {
namespace {

// A print line written independently of the product: 06 D1, length, attribute, ASCII.
std::string printLine(const std::string& text, bool last = false) {
  // The length counts the attribute byte as well: "Ende" gives 06 D1 05 00 45 6E 64 65, and 80 in
  // place of 00 marks the last line. With a single length byte this holds for texts of up to 253
  // characters, which make 254; ZVT keeps the length FF for its longer form.
  std::vector<std::uint8_t> apdu{0x06, 0xD1, std::uint8_t(text.size() + 1), std::uint8_t(last ? 0x80 : 0x00)};
  apdu.insert(apdu.end(), text.begin(), text.end());
  return hexText(apdu);
}

// The nine lines of an approved transaction. Only the final one has the last-line attribute. The
// amount is passed ready formatted, with a decimal comma, and the reference R-1 is the one the
// reversal tests expect to see sent back to the app.
std::vector<std::string> receiptLines(const std::string& operation, const std::string& amount) {
  return {printLine("*** DEMO RECEIPT ***"), printLine("Operation: " + operation),
          printLine("Amount: " + amount),    printLine("Status: APPROVED"),
          printLine("Ref: R-1"),             printLine("RRN: 123456789012"),
          printLine("Die Zahlung wurde"),    printLine("unterstuetzt durch"),
          printLine("OstrelVavederezo.", true)};
}

// The detailed report of an approved 12.50 EUR Visa payment with trace and receipt number `n`.
std::string approvedReport(const std::string& amountBcd, const std::string& n) {
  // The length 37 (55 bytes) is fixed, so amountBcd must be six bytes and n one: 1250 cents are
  // "00 00 00 00 12 50". n goes into 0B and 88 (trace) and into 87 (receipt), which works because
  // both counters are in step in these dialogues. 49 09 78 is currency 978, the euro, and the last
  // four bytes spell "Visa".
  return "04 0F 37 27 00 04 " + amountBcd + " 0B 00 00 " + n + " 0C 00 00 00 0D 00 00 "
         "22 F0 F8 54 12 EE EE EE EE 11 11 29 00 61 18 04 49 09 78 87 00 " + n + " 88 00 00 " + n +
         " 8A 0A 8B F0 F4 56 69 73 61";
}

// One row of the command table: what the register sends, what it must get back in this order, a
// line the log must contain, and the least time in milliseconds from sending to the last answer.
struct CommandCase {
  const char* name;
  const char* apdu;
  std::vector<std::string> answers;
  const char* actionLine;
  double lastAnswerNotBeforeMs;
};

class CommandTable : public ZvtServerTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTable, AnswersWithTheTablesApdusInOrder) {
  const auto& c = GetParam();
  std::vector<std::uint16_t> events;
  auto& bus = zvt::ZvtEventBus::instance();
  const auto listener = bus.listen([&](const zvt::ZvtCommandEvent& e) { events.push_back(e.commandCode); });

  auto& reg = connect();
  reg.sendRaw(c.apdu);
  const auto units = reg.expect(c.answers, 5s);
  // Stops the test on a wrong count, because the next line takes the last unit and needs one to
  // exist.
  ASSERT_EQ(units.size(), c.answers.size());
  // Only a lower bound: the answer must not come too early. The upper limit is the 5 s given to
  // expect above.
  EXPECT_GE(millisSince(reg.lastSend, units.back().at), c.lastAnswerNotBeforeMs);
  EXPECT_TRUE(hasLog(c.actionLine)) << c.actionLine;
  reg.expectSilence(300ms);
  bus.cancel(listener);

  const auto apdu = bytes(c.apdu);
  // The code is the first two bytes, high byte first: 06 B0 00 gives 0x06B0. Exactly one event is
  // raised per command, even for those answered with 84 83, such as 06 99.
  EXPECT_EQ(events, (std::vector<std::uint16_t>{std::uint16_t(apdu[0] << 8 | apdu[1])}));
  // No row of the table starts a transaction, so neither a money event nor a call to the app may
  // appear. This covers the payment, refund and reversal commands that are refused for want of an
  // amount or an earlier payment.
  EXPECT_TRUE(payments.empty());
  EXPECT_TRUE(refunds.empty());
  EXPECT_TRUE(reversals.empty());
  EXPECT_TRUE(app.payments().empty());
}

// Each row runs on a fresh terminal. That is why the status enquiry reports trace and receipt
// number 1, the receipt repetition ends in result 8F, and a payment without an amount is refused.
// The order of answers belongs to the command: totals send the completion before the status
// report, end of day the other way round. The names become test names, so they must be unique and
// free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Idle, CommandTable,
    ::testing::Values(
        CommandCase{"StatusEnquiry", "05 01 00",
                    {"80 00 00",
                     "04 0F 23 27 00 04 00 00 00 00 00 00 0B 00 00 01 0C 00 00 00 0D 00 00 "
                     "29 00 61 18 04 49 09 78 87 00 01 88 00 00 01",
                     "06 0F 02 19 00"},
                    "Aktion: Statusabfrage.", 0},
        CommandCase{"Registration", "06 00 00", {"80 00 00", "06 0F 07 19 00 29 00 61 18 04"},
                    "Aktion: Registration angefragt.", 200},
        CommandCase{"LogOff", "06 02 00", {"80 00 00"}, "Aktion: Log-Off.", 0},
        CommandCase{"SendTotals", "06 10 00", {"80 00 00", "06 0F 00", "04 0F 02 27 00"},
                    "Aktion: Umsatzübersicht anfordern.", 800},
        CommandCase{"RepeatReceiptWithoutReceipt", "06 20 00", {"80 00 00", "04 0F 02 27 8F", "06 0F 00"},
                    "Kein gespeicherter Beleg verfügbar.", 500},
        CommandCase{"EndOfDay", "06 50 00", {"80 00 00", "04 0F 02 27 00", "06 0F 00"},
                    "Aktion: Tagesabschluss.", 3000},
        CommandCase{"Abort", "06 B0 00", {"80 00 00"}, "Aktion: Abort.", 0},
        CommandCase{"EndOfDayOldCode", "06 1E 00", {"84 83 00"},
                    "Aktion: End of Day – nicht implementiert, sende Fehler.", 0},
        CommandCase{"Unknown", "06 99 00", {"84 83 00"}, "Aktion: Unbekannt – nicht implementiert, sende Fehler.", 0},
        CommandCase{"PaymentWithoutAmount", "06 01 00", {"84 83 00"}, "Kein Betrag erkannt – sende \"Nicht unterstützt\".", 100},
        CommandCase{"RefundWithoutAmount", "06 31 00", {"84 83 00"}, "Aktion: Refund – Betrag unbekannt", 0},
        CommandCase{"LegacyRefundWithoutAmount", "06 0C 00", {"84 83 00"}, "Aktion: Refund – Betrag unbekannt", 0},
        CommandCase{"ReversalWithoutAmount", "06 30 00", {"84 83 00"}, "Aktion: Reversal – ohne Belegnr.", 0}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

class Dialogue : public ZvtServerTest {
 protected:
  // A payment the app approves at once; returns when the register has the receipt's completion.
  void pay(FakeRegister& reg, const std::string& apdu) {
    reg.sendRaw(apdu);
    // Fourteen answers: the acknowledgement, the intermediate status, the report and the
    // completion, then nine receipt lines and the receipt's own completion.
    for (int i = 0; i < 14; ++i) ASSERT_TRUE(reg.next(3s).has_value()) << "answer " << i;
    // Having the last answer does not prove that the server has marked the receipt as sent, so
    // that is awaited too; the next command would otherwise race with the end of this transaction.
    ASSERT_TRUE(waitUntil([&] { return server->clientState()->receiptSent; }));
  }
};

TEST_F(Dialogue, PaymentWithoutAmountFirstRaisesNoEvent) {
  auto& reg = connect();
  reg.sendRaw("06 01 00");
  reg.expect({"84 83 00"});
  EXPECT_TRUE(hasLog("Aktion: Zahlung – Betrag unbekannt"));
  // Both lines are logged; the order matters too: the command is announced before the refusal.
  EXPECT_GT(logIndex("Kein Betrag erkannt – sende \"Nicht unterstützt\"."),
            logIndex("Aktion: Zahlung – Betrag unbekannt"));
  EXPECT_TRUE(payments.empty());
}

TEST_F(Dialogue, ApprovedPaymentReportsTheCardAndPrintsTheReceipt) {
  // The app must take longer than the intermediate status, which is not sent before 200 ms. An
  // instant answer could overtake it and change the order expected below.
  app.delay = 300ms;
  auto& reg = connect();
  // 07 is the length, 04 introduces the amount, and six BCD bytes hold it in cents: 00 00 00 00 12
  // 50 is 12.50.
  reg.sendRaw("06 01 07 04 00 00 00 00 12 50");
  // The report carries number 02 although this is the first payment, whose request to the app is
  // ZVT_1. The reversal test shows the same step of two: its report, the second one, carries 04.
  std::vector<std::string> expected = {"80 00 00", "04 FF 01 0F", approvedReport("00 00 00 00 12 50", "02"),
                                       "06 0F 02 19 00"};
  for (const auto& line : receiptLines("Payment", "EUR 12,50")) expected.push_back(line);
  expected.push_back("06 0F 02 19 00");
  const auto units = reg.expect(expected, 5s);
  ASSERT_EQ(units.size(), expected.size());
  // Index 10 is the seventh receipt line, after four earlier answers. It is written out byte by
  // byte so that the printLine helper is checked as well: 17 characters and the attribute make the
  // length 12 (18).
  EXPECT_EQ(units[10].hex(),
            "06 D1 12 00 44 69 65 20 5A 61 68 6C 75 6E 67 20 77 75 72 64 65");  // Die Zahlung wurde
  // The pacing the register sees: acknowledgement after at least 100 ms, intermediate status after
  // at least 200 ms, and a pause of at least 100 ms between the payment's completion and the first
  // receipt line.
  EXPECT_GE(millisSince(reg.lastSend, units[0].at), 100.0);
  EXPECT_GE(millisSince(reg.lastSend, units[1].at), 200.0);
  EXPECT_GE(millisSince(units[3].at, units[4].at), 100.0);
  reg.expectSilence(300ms);

  // The event carries euros as a double, while the app is asked in whole cents, 1250 below. The
  // two units must not be mixed up.
  EXPECT_EQ(payments, (std::vector<double>{12.5}));
  const auto requests = app.payments();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "saleRequest");
  EXPECT_EQ(requests[0].arguments["clientTransactionId"], "ZVT_1");
  EXPECT_EQ(requests[0].arguments["amount"], 1250);
  for (const char* line : {"Aktion: Zahlung – Betrag: EUR 12,50", "Intermediate-Status gesendet (0x0F).",
                           "Status-Information gesendet (Code 0x00, detailed=true).",
                           "Completion (06 0F) gesendet mit StatusByte 0x00.", "Sende Beleg mit 9 Zeilen.",
                           "PrintLine gesendet: \"unterstuetzt durch\""}) {
    EXPECT_TRUE(hasLog(line)) << line;
  }
}

// The app's answer as a query string, and the status report and log line that must follow from it.
struct FailureCase {
  const char* name;
  const char* query;
  const char* report;
  const char* logLine;
};

class PaymentFailure : public ZvtServerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PaymentFailure, IsReportedWithTheAppsResultCode) {
  const auto& c = GetParam();
  app.delay = 300ms;
  app.answerNext(c.query);
  auto& reg = connect();
  reg.sendRaw("06 01 07 04 00 00 00 00 12 50");
  // The app's result code goes into the report as one byte: 143 is 8F for a declined payment, 142
  // is 8E for one the user cancelled. The completion has no status byte here, unlike the 06 0F 02
  // 19 00 of an approved payment, and no receipt follows.
  reg.expect({"80 00 00", "04 FF 01 0F", c.report, "06 0F 00"});
  reg.expectSilence(400ms);
  EXPECT_TRUE(hasLog(c.logLine)) << c.logLine;
  // After a failure the terminal must be idle again, with nothing stored that a receipt repetition
  // could print.
  EXPECT_FALSE(server->clientState()->inProgress || server->clientState()->approved);
  EXPECT_TRUE(server->clientState()->receiptLines.empty());
}

INSTANTIATE_TEST_SUITE_P(
    App, PaymentFailure,
    ::testing::Values(FailureCase{"Declined", "status=fail&message=Declined", "04 0F 02 27 8F",
                                  "Zahlung fehlgeschlagen: VivaPaymentFailure(143): Declined"},
                      FailureCase{"UserCanceled", "status=userCanceled&message=User%20canceled", "04 0F 02 27 8E",
                                  "Zahlung fehlgeschlagen: VivaPaymentFailure(142): User canceled"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(Dialogue, AppWithoutChannelFailsThePaymentWithSystemError) {
  // Taking the handler away makes the call to the app fail at once, without a result from the app
  // itself.
  channels().setMethodHandler("viva_wallet_pos/methods", nullptr);
  auto& reg = connect();
  reg.sendRaw("06 01 07 04 00 00 00 00 12 50");
  // The failure is known before the intermediate status is due.
  reg.expect({"80 00 00", "04 0F 02 27 8F", "06 0F 00", "04 FF 01 0F"});
  // Only the beginning is compared, since the wording after the code comes from the failed call;
  // rfind with position 0 is a starts-with test.
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& l) {
    return l.rfind("Zahlung fehlgeschlagen: VivaPaymentFailure(143): ", 0) == 0;
  }));
}

TEST_F(Dialogue, AbortCancelsTheAnswersStillScheduled) {
  // Send totals schedules its completion (400 ms) and status information (800 ms); the abort in
  // the same segment cancels both.
  auto& reg = connect();
  reg.sendRaw("06 10 00 06 B0 00");
  reg.expect({"80 00 00", "80 00 00"});
  reg.expectSilence(1s);
  EXPECT_TRUE(hasLog("Aktion: Abort."));
}

TEST_F(Dialogue, AbortWhileTheAppRunsDiscardsALaterSuccess) {
  app.holdNext();
  auto& reg = connect();
  reg.sendRaw("06 01 07 04 00 00 00 00 12 50");
  reg.expect({"80 00 00", "04 FF 01 0F"});
  // The intermediate status does not prove that the request has reached the app, so this is
  // awaited before the abort is sent.
  ASSERT_TRUE(waitUntil([&] { return app.isHolding(); }));
  reg.sendRaw("06 B0 00");
  reg.expect({"80 00 00"});
  // The success arrives after the abort. It must produce no report, no completion and no receipt,
  // and lastPayment stays empty, so a later reversal finds no payment to refer to.
  app.release(FakePaymentApp::approvedQuery(1250));
  ASSERT_TRUE(waitForLog("Zahlungsergebnis verworfen (Transaktion abgebrochen)."));
  reg.expectSilence(400ms);
  EXPECT_FALSE(server->clientState()->lastPayment.has_value());
}

TEST_F(Dialogue, AbortWhileTheAppRunsStillReportsALaterFailure) {
  app.holdNext();
  auto& reg = connect();
  reg.sendRaw("06 01 07 04 00 00 00 00 12 50");
  reg.expect({"80 00 00", "04 FF 01 0F"});
  ASSERT_TRUE(waitUntil([&] { return app.isHolding(); }));
  reg.sendRaw("06 B0 00");
  reg.expect({"80 00 00"});
  app.release("status=fail&message=Timeout");
  // Unlike a late success, a late failure is not swallowed: the register still gets the result
  // code and the completion that end the dialogue.
  reg.expect({"04 0F 02 27 8F", "06 0F 00"});
}

TEST_F(Dialogue, StatusEnquiryWhileTheAppRunsSaysPleaseWait) {
  app.holdNext();
  auto& reg = connect();
  reg.sendRaw("06 01 07 04 00 00 00 00 12 50");
  reg.expect({"80 00 00", "04 FF 01 0F"});
  reg.sendRaw("05 01 00");
  // 0A appears twice, as the intermediate status and as the result code of the report. The app is
  // still holding the payment, so the enquiry is answered from the running transaction and not
  // with the idle report.
  reg.expect({"80 00 00", "04 FF 01 0A", "04 0F 02 27 0A", "06 0F 00"});
}

// reference is what the app must receive, null if the quoted number does not match. receipt is the
// number the event reports, 0 when the register quoted none.
struct ReversalCase {
  const char* name;
  const char* apdu;
  Value reference;
  int receipt;
  const char* actionLine;
};

class Reversal : public Dialogue, public ::testing::WithParamInterface<ReversalCase> {};

TEST_P(Reversal, CancelsTheLastPaymentByItsReference) {
  const auto& c = GetParam();
  auto& reg = connect();
  // The app reports 12.00 for a requested 12.50: the reversal reverses what the app reported.
  app.answerNext(FakePaymentApp::approvedQuery(1200));
  pay(reg, "06 01 07 04 00 00 00 00 12 50");
  // Both this number and the report's field 87 come from the same payment; the first case below
  // quotes exactly this 2.
  ASSERT_EQ(server->clientState()->lastPayment->receiptNumber, 2);

  app.delay = 300ms;
  reg.sendRaw(c.apdu);
  // The reversal is a transaction of its own and takes new numbers, hence 04 after the payment's
  // 02. The amount is the 12.00 the app reported.
  std::vector<std::string> expected = {"80 00 00", "04 FF 01 0F", approvedReport("00 00 00 00 12 00", "04"),
                                       "06 0F 02 19 00"};
  for (const auto& line : receiptLines("Reversal", "EUR 12,00")) expected.push_back(line);
  expected.push_back("06 0F 02 19 00");
  reg.expect(expected, 5s);

  EXPECT_TRUE(hasLog(c.actionLine)) << c.actionLine;
  const auto requests = app.payments();
  // The first request is the payment, the second the reversal.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "cancelRequest");
  EXPECT_EQ(requests[1].arguments["referenceNumber"], c.reference);
  EXPECT_EQ(requests[1].arguments["amount"], 1200);
  // The event passes on the number the register quoted, even the 7 that matches no stored payment.
  EXPECT_EQ(reversals, (std::vector<std::pair<double, int>>{{12.0, c.receipt}}));
}

// After the length come three password bytes, then optionally 87 with the receipt number in two
// BCD bytes. Without a number the last payment is meant and its reference is used. With a number
// that differs, the reversal still runs, but without a reference, so that another payment's
// reference is not passed off as the requested one.
INSTANTIATE_TEST_SUITE_P(
    AfterPayment, Reversal,
    ::testing::Values(
        // The register quotes the receipt number of the payment's report.
        ReversalCase{"ByReceiptNumber", "06 30 06 00 00 00 87 00 02", "R-1", 2, "Aktion: Reversal – Belegnr. 2"},
        ReversalCase{"WithoutReceiptNumber", "06 30 03 00 00 00", "R-1", 0, "Aktion: Reversal – ohne Belegnr."},
        ReversalCase{"ByAnotherReceiptNumber", "06 30 06 00 00 00 87 00 07", nullptr, 7,
                     "Reversal-Belegnr. 7 passt nicht zur letzten Viva-Referenz (lokale Belegnr. 2); "
                     "starte Reversal ohne Referenz."}),
    [](const ::testing::TestParamInfo<ReversalCase>& info) { return std::string(info.param.name); });

TEST_F(Dialogue, RefundCancelsWithoutReferenceAndRaisesItsEventAtOnce) {
  app.delay = 300ms;
  auto& reg = connect();
  reg.sendRaw("06 31 07 04 00 00 00 00 05 00");
  // The event is awaited before any answer is read: it belongs to the request, not to the app's
  // approval, which is delayed by 300 ms.
  ASSERT_TRUE(waitUntil([&] { return !refunds.empty(); }));
  EXPECT_EQ(refunds, (std::vector<double>{5.0}));
  std::vector<std::string> expected = {"80 00 00", "04 FF 01 0F", "04 0F 37 27 00 04 00 00 00 00 05 00 0B 00 00 02 "
                                       "0C 00 00 00 0D 00 00 22 F0 F8 54 12 EE EE EE EE 11 11 29 00 61 18 04 "
                                       "49 09 78 87 00 02 88 00 00 02 8A 0A 8B F0 F4 56 69 73 61",
                                       "06 0F 02 19 00"};
  for (const auto& line : receiptLines("Refund", "EUR 5,00")) expected.push_back(line);
  expected.push_back("06 0F 02 19 00");
  reg.expect(expected, 5s);
  // A refund goes to the app through the same method as a reversal. What sets it apart is the null
  // reference, with the amount taken from the register's command: 05 00 becomes 500 cents.
  const auto requests = app.payments();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "cancelRequest");
  EXPECT_TRUE(requests[0].arguments["referenceNumber"].is_null());
  EXPECT_EQ(requests[0].arguments["amount"], 500);
}

TEST_F(Dialogue, TestPaymentRunsOneTwentyThreeWithoutEvent) {
  app.delay = 300ms;
  auto& reg = connect();
  reg.sendRaw("06 A0 00");
  // The command has no amount, so the terminal supplies 1.23, seen as 01 23 in the report and as
  // 123 cents at the app. The dialogue is checked here up to its first completion.
  reg.expect({"80 00 00", "04 FF 01 0F",
              "04 0F 37 27 00 04 00 00 00 00 01 23 0B 00 00 02 0C 00 00 00 0D 00 00 22 F0 F8 54 12 EE EE "
              "EE EE 11 11 29 00 61 18 04 49 09 78 87 00 02 88 00 00 02 8A 0A 8B F0 F4 56 69 73 61",
              "06 0F 02 19 00"});
  EXPECT_TRUE(hasLog("Aktion: Test-Zahlung."));
  // The app is really called, yet no payment event may be raised, so a test does not look like a
  // sale to listeners.
  EXPECT_TRUE(payments.empty());
  ASSERT_EQ(app.payments().size(), 1u);
  EXPECT_EQ(app.payments()[0].arguments["amount"], 123);
}

TEST_F(Dialogue, RepeatReceiptAfterAPaymentSendsTheStoredLines) {
  auto& reg = connect();
  pay(reg, "06 01 07 04 00 00 00 00 12 50");
  reg.sendRaw("06 20 00");
  // A repetition is the acknowledgement, the stored lines and a completion, with no intermediate
  // status or status report in between. The lines still say "Payment" because they are the stored
  // ones.
  std::vector<std::string> expected = {"80 00 00"};
  for (const auto& line : receiptLines("Payment", "EUR 12,50")) expected.push_back(line);
  expected.push_back("06 0F 02 19 00");
  const auto units = reg.expect(expected, 5s);
  ASSERT_EQ(units.size(), expected.size());
  // The pause before the first repeated line; a repetition without a stored receipt ends no
  // earlier than this either.
  EXPECT_GE(millisSince(reg.lastSend, units[1].at), 500.0);
  EXPECT_TRUE(hasLog("Sende gespeicherten Demo-Beleg (9 Zeilen)."));
}

TEST_F(Dialogue, ReceiptLinesArePrintableAsciiThatFitsOneLine) {
  // Set directly, so no payment is needed to reach these texts. An empty line and one of blanks
  // both print as a single blank. German letters are spelled out (ü as ue, ß as ss), and
  // characters without a replacement, here the dash and the euro sign, become a question mark.
  server->clientState()->receiptLines = {"", "   ", "Grüße aus Köln – 5 €", std::string(300, 'x')};
  auto& reg = connect();
  reg.sendRaw("06 20 00");
  // 300 characters are cut to 253: with the attribute that makes the length byte FE, the largest
  // below FF.
  const std::string longLine = printLine(std::string(253, 'x'), true);
  const auto units = reg.expect({"80 00 00", "06 D1 02 00 20", "06 D1 02 00 20",
                                 printLine("Gruesse aus Koeln ? 5 ?"), longLine, "06 0F 02 19 00"},
                                5s);
  ASSERT_EQ(units.size(), 6u);
  // Three header bytes, the attribute and the text, 257 bytes in all.
  EXPECT_EQ(units[4].apdu.size(), 3u + 1u + 253u);
  EXPECT_TRUE(hasLog("PrintLine gesendet: \"Gruesse aus Koeln ? 5 ?\""));
}

TEST_F(Dialogue, BlankLastReceiptLineCarriesTheLastLineAttribute) {
  server->clientState()->receiptLines = {"Ende", " "};
  auto& reg = connect();
  reg.sendRaw("06 20 00");
  // The mark for the last line depends on the position and not on the content, so a register
  // waiting for 80 also gets it when the receipt ends in a blank line.
  reg.expect({"80 00 00", printLine("Ende"), "06 D1 02 80 20", "06 0F 02 19 00"}, 5s);
}

TEST_F(Dialogue, PaymentWithoutAmountAfterAPaymentUsesTheReportedAmount) {
  auto& reg = connect();
  app.answerNext(FakePaymentApp::approvedQuery(1200));
  pay(reg, "06 01 07 04 00 00 00 00 12 50");
  // Keeps the second payment open at the app, so that only its start is observed here.
  app.holdNext();
  reg.sendRaw("06 01 00");
  // A payment without an amount falls back on the last known one. That is the 12.00 the app
  // reported, not the 12.50 the register had asked for.
  ASSERT_TRUE(waitForLog("Aktion: Zahlung – Betrag: EUR 12,00"));
  reg.expect({"80 00 00"});
  // The first event holds the requested 12.50, the second the amount taken over from the first
  // payment's result.
  EXPECT_EQ(payments, (std::vector<double>{12.5, 12.0}));
}

TEST_F(Dialogue, StatusEnquiryAfterTheReceiptReportsIdleWithTheLastCard) {
  auto& reg = connect();
  pay(reg, "06 01 07 04 00 00 00 00 12 50");
  reg.sendRaw("05 01 00");
  // The amount is zero because no payment is running, but the card fields of the last payment
  // remain, which is why the length is 37 and not the 23 of a terminal without a payment. The
  // number is 03, the one after the payment's 02.
  reg.expect({"80 00 00",
              "04 0F 37 27 00 04 00 00 00 00 00 00 0B 00 00 03 0C 00 00 00 0D 00 00 22 F0 F8 54 12 EE EE "
              "EE EE 11 11 29 00 61 18 04 49 09 78 87 00 03 88 00 00 03 8A 0A 8B F0 F4 56 69 73 61",
              "06 0F 02 19 00"});
}

TEST_F(Dialogue, TraceAndReceiptNumbersWrap) {
  // Both counters stand at their largest value, which fills the BCD fields: six digits of trace
  // number in 0B and 88, four digits of receipt number in 87. The second enquiry then reports 1 in
  // all three, so neither counter spills over into a wider field.
  server->clientState()->traceCounter = 999999;
  server->clientState()->receiptCounter = 9999;
  auto& reg = connect();
  reg.sendRaw("05 01 00");
  reg.expect({"80 00 00",
              "04 0F 23 27 00 04 00 00 00 00 00 00 0B 99 99 99 0C 00 00 00 0D 00 00 "
              "29 00 61 18 04 49 09 78 87 99 99 88 99 99 99",
              "06 0F 02 19 00"});
  reg.sendRaw("05 01 00");
  reg.expect({"80 00 00",
              "04 0F 23 27 00 04 00 00 00 00 00 00 0B 00 00 01 0C 00 00 00 0D 00 00 "
              "29 00 61 18 04 49 09 78 87 00 01 88 00 00 01",
              "06 0F 02 19 00"});
}

}  // namespace
}  // namespace vz::testing
