// "card_payment", "card_payment_abort" and "card_payment_opi" through the bridge's contract: OPI
// payments against a terminal written in the test, S-POS payments against a recording app on the
// channel, reply maps compared as the page receives them.
#include "app/services/js_handlers/card_payment_abort_handler.hpp"
#include "app/services/js_handlers/card_payment_handler.hpp"
#include "app/services/js_handlers/card_payment_opi_handler.hpp"
#include "channels/viva_wallet_pos.hpp"
#include "engine/async/completion.hpp"
#include "engine/channels.hpp"
#include "engine/debug_log.hpp"
#include "engine/settings.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/fakes/fake_browser.hpp"
#include "tests/payments/loopback_terminal.hpp"
#include "tests/viva/fake_viva_app.hpp"
#include "tools/opi_terminal_simulator/terminal_simulator.hpp"

#include <asio/co_spawn.hpp>
#include <gtest/gtest.h>

namespace vz::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kOrigin = "https://app.vavederezo.example";

// Builds an answer that has attributes and no child elements. The caller passes back the type and
// RequestID it read from the request. An empty `result` leaves the OverallResult attribute out
// altogether rather than writing it empty, and the "status":null case below depends on that.
std::string response(const std::string& root, const std::string& type, const std::string& id,
                     const std::string& result) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<" + root + " RequestType=\"" + type +
         "\" WorkstationID=\"001\" RequestID=\"" + id + "\"" + (result.empty() ? "" : " OverallResult=\"" + result + "\"") +
         "/>\n";
}

// A terminal that answers Login and Logoff with Success and the payment with `paymentResult`.
void answerWith(LoopbackTerminal& terminal, std::string loginResult, std::string paymentResult) {
  // The two results are captured by value because the handler runs later, when this function has
  // returned and its parameters are gone. Login takes its own result so that a test can fail it
  // separately, while Logoff is answered with Success whatever the test asks for.
  terminal.onDocument([loginResult, paymentResult](LoopbackTerminal& t, const std::string& document) {
    const std::string type = attributeOf(document, "RequestType");
    const std::string id = attributeOf(document, "RequestID");
    if (type == "CardPayment") {
      t.sendDocument(response("CardServiceResponse", type, id, paymentResult));
    } else if (type == "Login") {
      t.sendDocument(response("ServiceResponse", type, id, loginResult));
    } else if (type == "Logoff") {
      t.sendDocument(response("ServiceResponse", type, id, "Success"));
    }
  });
}

// The bridge argument is JSON inside JSON: an array whose one element is a string holding the
// request. Three backslashes and a quote in this source become a backslash and a quote in the
// argument, and a plain quote once the array is read. `amount` goes in as it stands, so 12.34 is a
// number and an escaped "7.5" is text. `portJson` replaces the whole port value including its
// quotes, which lets a case send a bare number or bad text.
std::string opiRequest(std::uint16_t port, const std::string& amount = "12.34", const std::string& portJson = "") {
  const std::string portValue = portJson.empty() ? "\\\"" + std::to_string(port) + "\\\"" : portJson;
  return "[\"{\\\"gateway\\\":\\\"opi\\\",\\\"amount\\\":" + amount +
         ",\\\"tip\\\":0,\\\"transactionId\\\":\\\"T-1\\\",\\\"config\\\":{\\\"network\\\":{\\\"ip\\\":\\\"127.0.0.1\\\","
         "\\\"port\\\":" + portValue + ",\\\"password\\\":\\\"\\\"}}}\"]";
}

// The S-POS app on "s_pos": records each call and answers from the test's script.
struct FakeSPosApp {
  // The handler holds `this`, so the object has to stay where it was built while it is registered.
  // Tests keep it as a local and build it before the payment that needs it.
  FakeSPosApp() {
    channels().setMethodHandler("s_pos", [this](const std::string& method, const Value& arguments) -> asio::awaitable<Value> {
      calls.push_back({method, arguments});
      // Any method other than CONNECT gets the payment answer. The method names are therefore
      // checked through `calls`, not by the answer given.
      co_return method == "CONNECT" ? connectAnswer : paymentAnswer;
    });
  }
  // Takes the handler off the channel before the members it uses are gone. The test that expects
  // no implementation on "s_pos" also needs the channel to be free again after the tests that use
  // this app.
  ~FakeSPosApp() { channels().setMethodHandler("s_pos", nullptr); }
  struct Call {
    std::string method;
    Value arguments;
  };
  std::vector<Call> calls;
  Value connectAnswer = Value{{"resultCode", 0}};
  // Null stands for an app that answers nothing; a test that wants a result sets this before the
  // call.
  Value paymentAnswer = nullptr;
};

// Gives each test a new controller with the three handlers and an empty `console`. The log sink,
// the VivaWalletPos instance and the current settings live outside the fixture, so TearDown has to
// put them back or one test would change the next.
class CardPaymentHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    controller = std::make_shared<FakeBrowserController>();
    app::CardPaymentOpiHandler::registerOn(controller);
    app::CardPaymentHandler::registerOn(controller);
    app::CardPaymentAbortHandler::registerOn(controller);
    // Copies each line, since a string_view need not stay valid after the sink returns. The sink
    // holds `this` and must be removed in TearDown, before `console` is destroyed.
    setDebugLogSink([this](std::string_view line) { console.emplace_back(line); });
    VivaWalletPos::instance().resetForTests();
  }
  void TearDown() override {
    setDebugLogSink({});
    VivaWalletPos::instance().resetForTests();
    // Two tests switch "opiReceiptsToPage" on; default settings here keep that from reaching later
    // tests, whose replies expect an empty "print".
    InstallationSettings::setCurrent(InstallationSettings());
  }
  // Short limits: the same decisions as with the shop's 20 and 180 seconds, in a fraction of it.
  static app::OpiLimits shortLimits() {
    app::OpiLimits limits;
    limits.login = 300ms;
    limits.cardPayment = 300ms;
    limits.afterAbort = 300ms;
    limits.logoff = 300ms;
    return limits;
  }

  // The payments of this test run with short limits; the rest of the options from the settings.
  void useShortLimits() {
    // Registers "card_payment" again with a function that supplies the options, so it has to run
    // before the payment it is meant for. Starting from optionsFromSettings keeps everything but
    // the limits as in normal use.
    app::CardPaymentHandler::registerOn(controller, [] {
      app::OpiSessionOptions options = app::CardPaymentHandler::optionsFromSettings();
      options.limits = shortLimits();
      return options;
    });
  }

  // Returns the finished outcome, so a test can check the reply on its next line. A test that
  // needs two payments under way at once has to spawn the calls itself.
  BridgeOutcome call(const std::string& name, const std::string& args) {
    return runTask(controller->call(name, args, kOrigin));
  }
  // Compares whole lines, not parts of them; a line with a longer text after the expected one does
  // not count.
  bool logged(const std::string& line) const {
    return std::find(console.begin(), console.end(), line) != console.end();
  }

  std::shared_ptr<FakeBrowserController> controller;
  std::vector<std::string> console;
};

TEST_F(CardPaymentHandlers, AnOpiPaymentOfTwelveThirtyFourRepliesTheTerminalsOutcome) {
  LoopbackTerminal terminal;
  answerWith(terminal, "Success", "Success");
  const auto reply = call("card_payment", opiRequest(terminal.port()));
  ASSERT_TRUE(reply.ok) << reply.error;
  // The "transactionId" in the reply is the RequestID of the card payment, not the "T-1" that the
  // page sent. Login takes 1, so the payment has 2.
  EXPECT_EQ(reply.json, R"({"status":"Success","message":"","transactionId":"2","print":[]})");

  // The documents are Login, CardPayment and Logoff in that order, which is why the payment is
  // read at index 1. The ASSERT stops the test before that index could be out of range.
  ASSERT_EQ(terminal.documents().size(), 3u);
  const std::string& payment = terminal.documents()[1];
  EXPECT_NE(payment.find("<CardServiceRequest RequestType=\"CardPayment\" WorkstationID=\"001\" RequestID=\"2\">"),
            std::string::npos);
  EXPECT_NE(payment.find("\n  <TotalAmount>12.34</TotalAmount>\n"), std::string::npos) << payment;
  EXPECT_TRUE(waitUntil([&] { return terminal.peerClosed(); })) << "the client is closed with the reply";

  // The second line shows the amounts in minor units as floating-point numbers: 12.34 becomes
  // 1234.0 and the tip of 0 becomes 0.0.
  const std::vector<std::string> expected = {
      "Card Payment", "Card Payment: opi, 1234.0, 0.0",
      "Verbunden: 127.0.0.1:" + std::to_string(terminal.port()) + " (OPI: 4-Byte Länge + XML ISO-8859-1)"};
  // Must stop the test when there are fewer than three lines, because the next check builds a
  // range from begin() to begin() + 3.
  ASSERT_GE(console.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(console.begin(), console.begin() + 3), expected);
  EXPECT_TRUE(logged("Login: Success"));
  EXPECT_TRUE(logged("Payment: Success"));
  // Login's TX and RX come before "Login: ", the payment's before "Payment: ".
  const auto at = [&](const std::string& line) { return std::find(console.begin(), console.end(), line) - console.begin(); };
  // For a line that is not there `at` gives console.size(), so a missing payment line would still
  // pass this comparison. The two `logged` checks above are what prove that both lines exist.
  EXPECT_LT(at("Login: Success"), at("Payment: Success"));
}

// The terminal that took the page's approvals away: its device requests, written as the standard
// writes them, carry RequestID 1 during the Login and 2 during the payment. The page gets the
// approval, and the receipt when the installation asks for it.
TEST_F(CardPaymentHandlers, ATerminalWhoseDeviceRequestsCarryOurRequestIdsStillApproves) {
  for (bool receipts : {false, true}) {
    SCOPED_TRACE(receipts);
    // The setting is in place before the payment starts, and each round sets it afresh, so the
    // second round does not inherit the first one's value.
    InstallationSettings::setCurrent(InstallationSettings(Value{{"opiReceiptsToPage", receipts}}));
    opisim::TerminalOptions options;
    options.deviceForm = opisim::TerminalOptions::DeviceForm::topLevel;
    options.deviceIds = opisim::TerminalOptions::DeviceIds::colliding;
    options.deviceRequests = true;
    std::vector<std::string> printed;
    // Port 0 lets the system pick a free port, which opiRequest then reads from `terminal.port()`.
    // This avoids clashes with other programs or with tests run in parallel.
    opisim::TerminalServer terminal("127.0.0.1", 0, options, [&](const std::string& line) { printed.push_back(line); });
    bool served = false;
    // The terminal is served on the same loop as the payment, so it makes progress while `call`
    // waits for the reply. The completion handler sets `served` whether serving ended normally or
    // with an exception.
    asio::co_spawn(loop(), terminal.serve(true), [&](std::exception_ptr) { served = true; });
    const auto reply = call("card_payment", opiRequest(terminal.port()));
    ASSERT_TRUE(reply.ok) << reply.error;
    // The status and the "2" must come from the payment's own answer, although a device request
    // with the same RequestID arrived before it. With receipts on, the lines of the printed
    // receipt are joined by line feeds into one entry of "print".
    EXPECT_EQ(reply.json, receipts ? R"({"status":"Success","message":"","transactionId":"2","print":["Händlerbeleg\nKartenzahlung\nBetrag: 12,34 EUR\nTerminal-ID: 52000001\nZahlung erfolgt"]})"
                                   : R"({"status":"Success","message":"","transactionId":"2","print":[]})");
    // The spawned coroutine uses `terminal`, and the handlers write to `printed` and `served`, all
    // locals of this round. Leaving the round before serving has ended would let the loop touch
    // destroyed objects.
    ASSERT_TRUE(waitUntil([&] { return served; }));
    EXPECT_EQ(std::count(printed.begin(), printed.end(), "   device request 2 answered: Success"), 2);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), "   device request 1 answered: Success"), 1);
  }
}

// The status is the terminal's word unchanged, even one like PrintLastTicket that is neither
// success nor failure. An answer without a result gives null, not an empty text.
TEST_F(CardPaymentHandlers, TheTerminalsResultPassesThroughAndAFailedLoginDoesNotStopThePayment) {
  struct Case {
    const char* login;
    const char* payment;
    const char* reply;
  } cases[] = {
      {"Failure", "Success", R"({"status":"Success","message":"","transactionId":"2","print":[]})"},
      {"Success", "Failure", R"({"status":"Failure","message":"","transactionId":"2","print":[]})"},
      {"Success", "PrintLastTicket", R"({"status":"PrintLastTicket","message":"","transactionId":"2","print":[]})"},
      {"Success", "", R"({"status":null,"message":"","transactionId":"2","print":[]})"},
  };
  for (const auto& c : cases) {
    // A new terminal for each case starts with no documents, so the count of three below belongs
    // to this case alone.
    LoopbackTerminal terminal;
    answerWith(terminal, c.login, c.payment);
    const auto reply = call("card_payment", opiRequest(terminal.port()));
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.json, c.reply);
    EXPECT_EQ(terminal.documents().size(), 3u) << "Login, CardPayment and Logoff";
  }
  // `console` is not cleared between the cases: the failed login comes from the first of them and
  // the null payment from the last.
  EXPECT_TRUE(logged("Login: Failure"));
  EXPECT_TRUE(logged("Payment: null"));
}

TEST_F(CardPaymentHandlers, TheTerminalsDeviceRequestsAreAnsweredDuringThePayment) {
  LoopbackTerminal terminal;
  terminal.onDocument([](LoopbackTerminal& t, const std::string& document) {
    const std::string type = attributeOf(document, "RequestType");
    const std::string id = attributeOf(document, "RequestID");
    if (type == "CardPayment") {
      // The terminal sends a request of its own in place of the payment's answer, so the payment
      // can finish only if the client replies to it. The byte E4 is the letter ä in ISO-8859-1;
      // the hex escape ends there because the following n is no hex digit.
      t.sendDocument("<ServiceRequest RequestType=\"Administration\" WorkstationID=\"001\" RequestID=\"501\">"
                     "<PrivateData><DeviceRequest RequestType=\"Output\"><Output OutDeviceTarget=\"Printer\">"
                     "<TextLine>H\xE4ndlerbeleg</TextLine></Output></DeviceRequest></PrivateData></ServiceRequest>");
    } else if (type == "Administration") {
      // Reached by the client's reply to the device request, whose RequestType is Administration
      // too. The id in that document is 501, so the payment's own id, 2, has to be written out
      // here.
      t.sendDocument(response("CardServiceResponse", "CardPayment", "2", "Success"));
    } else if (!type.empty()) {
      t.sendDocument(response("ServiceResponse", type, id, "Success"));
    }
  });
  // Here the amount is JSON text, not a number. It is accepted all the same and goes to the
  // terminal with two decimals: "7.5" becomes 7.50.
  const auto reply = call("card_payment", opiRequest(terminal.port(), "\\\"7.5\\\""));
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.json, R"({"status":"Success","message":"","transactionId":"2","print":[]})");
  // One more document than in a plain payment: Login, CardPayment, the reply to the device request
  // at index 2, then Logoff.
  ASSERT_EQ(terminal.documents().size(), 4u);
  EXPECT_NE(terminal.documents()[1].find("<TotalAmount>7.50</TotalAmount>"), std::string::npos);
  EXPECT_NE(terminal.documents()[2].find("<DeviceResponse OverallResult=\"Success\"/>"), std::string::npos);
  EXPECT_NE(terminal.documents()[2].find("RequestID=\"501\""), std::string::npos);
}

TEST_F(CardPaymentHandlers, ARefusedConnectionRepliesTheFailedStep) {
  std::uint16_t closedPort;
  {
    // Binding to port 0 yields a port that was free a moment ago. The inner block closes the
    // acceptor before the payment starts; while it was open, the connection would be accepted and
    // not refused.
    asio::ip::tcp::acceptor probe(loop(), {asio::ip::address_v4::loopback(), 0});
    closedPort = probe.local_endpoint().port();
  }
  const auto reply = call("card_payment", opiRequest(closedPort));
  ASSERT_TRUE(reply.ok);
  const std::string message =
      "SocketException: Connection refused, address = 127.0.0.1, port = " + std::to_string(closedPort);
  // No payment was sent, so "transactionId" is empty. The call itself still succeeds: a connection
  // failure is reported to the page as a reply with status Failure.
  EXPECT_EQ(reply.json, R"({"status":"Failure","message":")" + message + R"(","transactionId":"","print":[]})");
  EXPECT_TRUE(logged("OPI Error: " + message));
}

TEST_F(CardPaymentHandlers, AnUnansweredLoginFailsAfterItsLimitWithoutACardPayment) {
  useShortLimits();
  LoopbackTerminal terminal;  // reads everything, answers nothing
  const auto started = Clock::now();
  const auto reply = call("card_payment", opiRequest(terminal.port()));
  // Only a lower bound of 300 ms is checked, so a slow machine does not fail the test. It shows
  // that the client really waited and did not give up at once.
  EXPECT_GE(Clock::now() - started, shortLimits().login);
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.json,
            R"({"status":"Failure","message":"TimeoutException: Timeout auf Antwort für RID=1","transactionId":"","print":[]})");
  // After an unanswered Login neither the payment nor a Logoff is sent. This differs from a Login
  // answered with Failure, after which the payment goes ahead.
  EXPECT_EQ(terminal.documents().size(), 1u) << "only the Login";
  EXPECT_TRUE(logged("OPI Error: TimeoutException: Timeout auf Antwort für RID=1"));
  EXPECT_TRUE(waitUntil([&] { return terminal.peerClosed(); }));
}

TEST_F(CardPaymentHandlers, APaymentBeyondItsLimitIsAbortedAndThePageGetsTheTerminalsAnswer) {
  useShortLimits();
  LoopbackTerminal terminal;
  terminal.onDocument([](LoopbackTerminal& t, const std::string& document) {
    const std::string type = attributeOf(document, "RequestType");
    const std::string id = attributeOf(document, "RequestID");
    // CardPayment gets no answer here, so its 300 ms run out and the client has to send the abort.
    if (type == "Login" || type == "Logoff") t.sendDocument(response("ServiceResponse", type, id, "Success"));
    // Both answers carry the same RequestID, 2, because the abort reuses the id of the payment it
    // ends. They differ by RequestType: the Success belongs to the abort and the Aborted to the
    // payment. The reply must show Aborted; taking the first answer with a matching id would
    // report an aborted payment as paid.
    if (type == "AbortRequest") {
      t.sendDocument(response("CardServiceResponse", "AbortRequest", id, "Success"));
      t.sendDocument(response("CardServiceResponse", "CardPayment", id, "Aborted"));
    }
  });
  const auto reply = call("card_payment", opiRequest(terminal.port()));
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.json, R"({"status":"Aborted","message":"","transactionId":"2","print":[]})");
  // Login, CardPayment, AbortRequest and Logoff; the abort is at index 2.
  ASSERT_EQ(terminal.documents().size(), 4u);
  EXPECT_NE(terminal.documents()[2].find("<CardServiceRequest RequestType=\"AbortRequest\" WorkstationID=\"001\" RequestID=\"2\">"),
            std::string::npos);
}

TEST_F(CardPaymentHandlers, ALostConnectionDuringThePaymentRepliesFailureWithTheOutcomeUnknown) {
  LoopbackTerminal terminal;  // the shop's limits: the reply must not wait for them
  terminal.onDocument([](LoopbackTerminal& t, const std::string& document) {
    const std::string type = attributeOf(document, "RequestType");
    if (type == "Login") t.sendDocument(response("ServiceResponse", type, "1", "Success"));
    // The connection ends after the payment request has arrived and before any result. The
    // terminal may have charged the card or not, so the message tells the cashier to look at the
    // terminal before taking the payment again.
    if (type == "CardPayment") t.closeConnection();
  });
  const auto reply = call("card_payment", opiRequest(terminal.port()));
  ASSERT_TRUE(reply.ok) << reply.error;
  const Value parsed = Value::parse(reply.json);
  EXPECT_EQ(parsed["status"], "Failure");
  EXPECT_EQ(parsed["message"],
            "SocketException: Verbindung beendet. (RID=2) Ergebnis der Zahlung unbekannt: bitte am Terminal prüfen, "
            "bevor die Zahlung erneut angenommen wird.");
  // Checked on the raw text, which also fixes the order of the keys. The id stays empty although
  // request 2 was sent, because no answer to it came.
  EXPECT_EQ(reply.json.find(R"({"status":"Failure","message":)"), 0u);
  EXPECT_NE(reply.json.find(R"(,"transactionId":"","print":[]})"), std::string::npos);
}

TEST_F(CardPaymentHandlers, TheTerminalsReceiptsReachThePageOnlyWhenTheInstallationAsks) {
  for (bool toPage : {false, true}) {
    InstallationSettings::setCurrent(InstallationSettings(Value{{"opiReceiptsToPage", toPage}}));
    LoopbackTerminal terminal;
    terminal.onDocument([](LoopbackTerminal& t, const std::string& document) {
      const std::string type = attributeOf(document, "RequestType");
      const std::string id = attributeOf(document, "RequestID");
      if (type == "CardPayment") {
        // Both receipts carry RequestID 9 and are sent back to back, with the payment's result
        // right behind them and no wait for the client's replies. Neither receipt may replace the
        // other, and both must be in the reply in the order they were sent.
        for (const char* receipt : {"Kundenbeleg", "H\xE4ndlerbeleg"}) {
          t.sendDocument(std::string("<ServiceRequest RequestType=\"Administration\" WorkstationID=\"001\" RequestID=\"9\">"
                                     "<DeviceRequest><Output OutDeviceTarget=\"Printer\"><TextLine>") +
                         receipt + "</TextLine><TextLine>12,34 EUR</TextLine></Output></DeviceRequest></ServiceRequest>");
        }
        t.sendDocument(response("CardServiceResponse", type, id, "Success"));
      } else if (type == "Login" || type == "Logoff") {
        t.sendDocument(response("ServiceResponse", type, id, "Success"));
      }
    });
    const auto reply = call("card_payment", opiRequest(terminal.port()));
    ASSERT_TRUE(reply.ok) << reply.error;
    // The E4 byte of the second receipt arrives as ä in UTF-8, since the reply is JSON text. With
    // the setting off the receipts are dropped and the rest of the reply is the same.
    EXPECT_EQ(reply.json, toPage ? R"({"status":"Success","message":"","transactionId":"2","print":["Kundenbeleg\n12,34 EUR","Händlerbeleg\n12,34 EUR"]})"
                                 : R"({"status":"Success","message":"","transactionId":"2","print":[]})");
  }
}

TEST_F(CardPaymentHandlers, TwoOverlappingPaymentsOnTwoTerminalsBothComplete) {
  LoopbackTerminal first;
  LoopbackTerminal second;
  // The second payment ends in Failure and the first in Success, so a reply that went to the wrong
  // call would show.
  answerWith(second, "Success", "Failure");
  // The first terminal holds its payment's answer until the second payment has been answered.
  std::string heldId;
  first.onDocument([&](LoopbackTerminal& t, const std::string& document) {
    const std::string type = attributeOf(document, "RequestType");
    if (type == "CardPayment") {
      // Keeps the id and returns without answering, which leaves the first payment open until the
      // test sends the result itself.
      heldId = attributeOf(document, "RequestID");
      return;
    }
    t.sendDocument(response("ServiceResponse", type, attributeOf(document, "RequestID"), "Success"));
  });
  std::optional<BridgeOutcome> a, b;
  // The coroutines run after the co_spawn statements have ended. Named strings outlive them; a
  // temporary would be gone by then if the call takes its argument by reference.
  const std::string toFirst = opiRequest(first.port());
  const std::string toSecond = opiRequest(second.port(), "3");
  asio::co_spawn(loop(), controller->call("card_payment", toFirst, kOrigin),
                 [&](std::exception_ptr, BridgeOutcome o) { a = o; });
  asio::co_spawn(loop(), controller->call("card_payment", toSecond, kOrigin),
                 [&](std::exception_ptr, BridgeOutcome o) { b = o; });
  // The second payment has to finish while the first is still waiting; the next check shows that
  // the first has not been answered. A handler that took payments one after the other would stop
  // here after five seconds.
  ASSERT_TRUE(waitUntil([&] { return b.has_value(); }, 5s));
  EXPECT_FALSE(a.has_value());
  EXPECT_EQ(b->json, R"({"status":"Failure","message":"","transactionId":"2","print":[]})");
  // Both payments use RequestID 2 at the same time, so the ids count per connection and cannot
  // tell two payments apart across terminals.
  ASSERT_EQ(heldId, "2");
  first.sendDocument(response("CardServiceResponse", "CardPayment", heldId, "Success"));
  ASSERT_TRUE(waitUntil([&] { return a.has_value(); }, 5s));
  EXPECT_EQ(a->json, R"({"status":"Success","message":"","transactionId":"2","print":[]})");
  EXPECT_TRUE(waitUntil([&] { return first.peerClosed() && second.peerClosed(); }));
}

// A bad request still gets a reply with ok set; the fault shows as status 500 in the JSON. The
// amounts include texts that a number parser may accept, such as NaN, Infinity and 1e999, as well
// as zero and a negative value: none may reach a terminal.
TEST_F(CardPaymentHandlers, MalformedRequestsReplyStatus500BeforeAnyConnection) {
  LoopbackTerminal terminal;
  const std::string port = std::to_string(terminal.port());
  // In the raw string the backslashes stay as written, because this piece is put inside a request
  // that is itself a JSON string. It is valid in itself, so a case that uses it fails for the one
  // fault it is named after.
  const std::string network = R"(\"config\":{\"network\":{\"ip\":\"127.0.0.1\",\"port\":\")" + port + R"(\",\"password\":\"\"}})";
  struct Case {
    std::string name;
    std::string args;
    std::string message;  // empty: only the status and "print" are checked
  } cases[] = {
      {"port as a JSON number", opiRequest(terminal.port(), "12.34", port), ""},
      {"port not digits", opiRequest(terminal.port(), "12.34", R"(\"41a\")"), ""},
      {"port with a sign", opiRequest(terminal.port(), "12.34", R"(\"+80\")"), ""},
      {"port beyond 65535", opiRequest(terminal.port(), "12.34", R"(\"65536\")"), ""},
      {"empty port", opiRequest(terminal.port(), "12.34", R"(\"\")"), ""},
      {"gateway in capitals", R"(["{\"gateway\":\"OPI\",\"amount\":12.34,\"tip\":0,\"transactionId\":\"T\",)" + network + "}\"]",
       "Unsupported gateway: OPI"},
      {"unknown gateway", R"(["{\"gateway\":\"cash\",\"amount\":1,\"tip\":0,\"transactionId\":\"T\"}"])",
       "Unsupported gateway: cash"},
      {"no tip (opi)", R"(["{\"gateway\":\"opi\",\"amount\":12.34,\"transactionId\":\"T\",)" + network + "}\"]", ""},
      {"no tip (s_pos)", R"(["{\"gateway\":\"s_pos\",\"amount\":12.34,\"transactionId\":\"T\"}"])", ""},
      {"amount with a comma", R"(["{\"gateway\":\"opi\",\"amount\":\"12,34\",\"tip\":0,\"transactionId\":\"T\",)" + network + "}\"]", ""},
      {"amount not a number", R"(["{\"gateway\":\"opi\",\"amount\":\"NaN\",\"tip\":0,\"transactionId\":\"T\",)" + network + "}\"]", ""},
      {"amount zero", R"(["{\"gateway\":\"opi\",\"amount\":0,\"tip\":0,\"transactionId\":\"T\",)" + network + "}\"]", ""},
      {"amount negative", R"(["{\"gateway\":\"opi\",\"amount\":\"-12.34\",\"tip\":0,\"transactionId\":\"T\",)" + network + "}\"]", ""},
      {"amount beyond a double", R"(["{\"gateway\":\"opi\",\"amount\":\"1e999\",\"tip\":0,\"transactionId\":\"T\",)" + network + "}\"]", ""},
      {"amount infinite", R"(["{\"gateway\":\"opi\",\"amount\":\"Infinity\",\"tip\":0,\"transactionId\":\"T\",)" + network + "}\"]", ""},
      {"transaction id a number", R"(["{\"gateway\":\"opi\",\"amount\":1,\"tip\":0,\"transactionId\":7,)" + network + "}\"]", ""},
      {"no network", R"(["{\"gateway\":\"opi\",\"amount\":1,\"tip\":0,\"transactionId\":\"T\",\"config\":{}}"])", ""},
      {"no password", R"(["{\"gateway\":\"opi\",\"amount\":1,\"tip\":0,\"transactionId\":\"T\",\"config\":{\"network\":{\"ip\":\"127.0.0.1\",\"port\":\")" + port + R"(\"}}}"])", ""},
      {"object instead of JSON text", R"([{"gateway":"opi","amount":1,"tip":0,"transactionId":"T"}])", ""},
      {"not JSON", R"(["{gateway: opi"])", ""},
      {"no argument", "[]", ""},
  };
  for (const auto& c : cases) {
    const auto reply = call("card_payment", c.args);
    ASSERT_TRUE(reply.ok) << c.name << ": " << reply.error;
    const Value parsed = Value::parse(reply.json);
    EXPECT_EQ(parsed["status"], 500) << c.name << ": " << reply.json;
    EXPECT_EQ(parsed["print"], Value::array()) << c.name;
    // Compares the names of the first three keys in their order, so "print" has to come third,
    // straight after "message", with no "transactionId" as the OPI replies have.
    EXPECT_EQ(std::vector<std::string>({"status", "message", "print"}),
              (std::vector<std::string>{parsed.begin().key(), std::next(parsed.begin()).key(), std::next(parsed.begin(), 2).key()}))
        << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(parsed["message"], c.message) << c.name;
    }
  }
  // Gives the loop time to accept a connection that might be under way. Without it the count could
  // be zero merely because nothing had been processed yet.
  runFor(20ms);
  EXPECT_EQ(terminal.connections(), 0);
  EXPECT_TRUE(logged("Unsupported gateway: OPI"));
  // `rfind` with position 0 matches only at the start of the line. An unsupported gateway is
  // logged as its bare message, as checked above, so this prefix has to come from one of the other
  // faults.
  EXPECT_TRUE(std::any_of(console.begin(), console.end(),
                          [](const std::string& l) { return l.rfind("Error in Card Payment: ", 0) == 0; }));
}

TEST_F(CardPaymentHandlers, AnSPosPaymentSendsMinorUnitsAndRepliesTheAppsResult) {
  FakeSPosApp app;
  app.connectAnswer = Value{{"resultCode", 7}, {"errorMessage", "already connected"}};  // not examined
  app.paymentAnswer = Value{{"resultCode", 0},
                            {"transactionResult", "APPROVED"},
                            {"amount", "28"},
                            {"merchantReceiptXml", "<Receipt>H</Receipt>"},
                            {"customerReceiptXml", "<Receipt>K</Receipt>"}};
  // One amount is a number and the other is text, and both forms are accepted. The tip reaches the
  // app under the name "taxAmount".
  const auto reply = call("card_payment", R"(["{\"gateway\":\"s_pos\",\"amount\":0.285,\"tip\":\"1.005\",\"transactionId\":\"T-9\"}"])");
  ASSERT_TRUE(reply.ok) << reply.error;
  // "status" and "message" repeat the app's "resultCode" and "errorMessage", and keys the app left
  // out come back as null. "print" holds the customer's receipt first and the merchant's second,
  // the reverse of the order in the app's answer.
  EXPECT_EQ(reply.json,
            R"({"status":0,"message":null,"print":["<Receipt>K</Receipt>","<Receipt>H</Receipt>"],)"
            R"("resultCode":0,"errorMessage":null,"transactionResult":"APPROVED","transactionType":null,)"
            R"("resultState":null,"amount":"28","tipAmount":null,"taxAmount":null,"transactionData":null,)"
            R"("cardCircuit":null,"cardPAN":null,"merchant":null,"terminalId":null,)"
            R"("merchantReceiptXml":"<Receipt>H</Receipt>","customerReceiptXml":"<Receipt>K</Receipt>"})");
  // The payment is started although CONNECT answered with result code 7; only the payment's own
  // answer decides the reply.
  ASSERT_EQ(app.calls.size(), 2u);
  EXPECT_EQ(app.calls[0].method, "CONNECT");
  EXPECT_EQ(app.calls[0].arguments.dump(), R"({"appId":"TESTCLIENT"})");
  EXPECT_EQ(app.calls[1].method, "START_PAYMENT");
  // 0.285 × 100 is just below 28.5; 1.005 × 100 just below 100.5.
  EXPECT_EQ(app.calls[1].arguments.dump(),
            R"({"transactionType":"CardPayment","currencyIso":"EUR","amount":"28","taxAmount":"100",)"
            R"("transactionId":"T-9","languageCode":"de"})");
  // The log shows the products before they become whole units. Worked out in decimal they would be
  // 28.5 and 100.5, which round up to 29 and 101, so the order of multiplying and rounding decides
  // the 28 and 100 sent to the app.
  EXPECT_TRUE(logged("Card Payment: s_pos, 28.499999999999996, 100.49999999999999"));
}

TEST_F(CardPaymentHandlers, AnSPosAnswerOfNothingOrADeclineRepliesAsTheAppSaid) {
  FakeSPosApp app;
  // The app's payment answer is still null here. That gives status -1 and two null receipts, so
  // the page can tell it from the 500 of a failure and from a result code of 0.
  const auto empty = call("card_payment", R"(["{\"gateway\":\"s_pos\",\"amount\":12.34,\"tip\":0,\"transactionId\":\"T\"}"])");
  ASSERT_TRUE(empty.ok);
  const Value parsed = Value::parse(empty.json);
  EXPECT_EQ(parsed["status"], -1);
  EXPECT_EQ(parsed["print"], Value::parse("[null,null]"));
  EXPECT_EQ(parsed.size(), 18u) << "status, message, print and the fifteen keys of the result";

  app.paymentAnswer = Value{{"resultCode", 5}, {"errorMessage", "Karte abgelehnt"}};
  const auto declined = call("card_payment", R"(["{\"gateway\":\"s_pos\",\"amount\":12.34,\"tip\":0,\"transactionId\":\"T\"}"])");
  EXPECT_EQ(Value::parse(declined.json)["status"], 5);
  EXPECT_EQ(Value::parse(declined.json)["message"], "Karte abgelehnt");

  app.paymentAnswer = Value{{"resultCode", "0"}};  // not an integer: a type failure
  const auto mistyped = call("card_payment", R"(["{\"gateway\":\"s_pos\",\"amount\":12.34,\"tip\":0,\"transactionId\":\"T\"}"])");
  EXPECT_EQ(Value::parse(mistyped.json)["status"], 500);
}

// No FakeSPosApp is built, so nothing handles "s_pos" and the first call, CONNECT, already fails.
// The error text goes into the reply and the log, and the call does not fail.
TEST_F(CardPaymentHandlers, WithoutTheSPosAppThePaymentReplies500WithThePlatformText) {
  const auto reply = call("card_payment", R"(["{\"gateway\":\"s_pos\",\"amount\":12.34,\"tip\":0,\"transactionId\":\"T\"}"])");
  ASSERT_TRUE(reply.ok);
  // The raw string needs the delimiter x because the text itself contains a closing parenthesis
  // followed by a quote, which would otherwise end it early.
  EXPECT_EQ(reply.json,
            R"x({"status":500,"message":"MissingImplementation(No implementation found for method CONNECT on channel s_pos)","print":[]})x");
  EXPECT_TRUE(logged("Error in Card Payment: MissingImplementation(No implementation found for method CONNECT on channel s_pos)"));
}

TEST_F(CardPaymentHandlers, CardPaymentOpiAlwaysReplies500AndLogsNothing) {
  for (const std::string args : {R"(["{\"amount\":1}"])", R"(["not json"])", R"([42])", "[]"}) {
    const auto reply = call("card_payment_opi", args);
    ASSERT_TRUE(reply.ok) << args;
    const Value parsed = Value::parse(reply.json);
    EXPECT_EQ(parsed["status"], 500) << args;
    EXPECT_TRUE(parsed["message"].is_string()) << args;
    // Exactly "status" and "message": unlike the error reply of "card_payment", there is no
    // "print" here.
    EXPECT_EQ(parsed.size(), 2u);
  }
  EXPECT_TRUE(console.empty());
}

TEST_F(CardPaymentHandlers, AbortGoesToTheVivaAppAndItsFailureFailsTheCall) {
  // The app is not on its channel yet. Here the missing app makes the call itself fail, whereas
  // "card_payment" turns the same kind of error into a reply with status 500.
  const auto without = call("card_payment_abort", "[]");
  EXPECT_FALSE(without.ok);
  EXPECT_EQ(without.error,
            "MissingImplementation(No implementation found for method getCallbackScheme on channel viva_wallet_pos/methods)");

  FakeVivaApp app;
  app.answerQuery("status=success&message=Aborted");
  const auto reply = call("card_payment_abort", R"(["ignored"])");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.json, R"({"status":200})");
  // The callback scheme is asked for before the abort is sent. The reply above is a fixed status
  // 200, and the "Aborted" text of the app's answer is not in it.
  EXPECT_EQ(app.methods(), (std::vector<std::string>{"getCallbackScheme", "abortRequest"}));
}

}  // namespace
}  // namespace vz::testing
