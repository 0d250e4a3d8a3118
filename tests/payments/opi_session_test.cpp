// One payment through OpiSession and the real client, against the terminal simulator and against
// terminals written in the test: legal forms of the answer, a silent Logoff, a connection that
// ends mid-payment, the AbortRequest when the customer takes too long, receipts, and the limits
// read from the installation settings.
#include "app/services/opi/opi_session.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/payments/loopback_terminal.hpp"
#include "tools/opi_terminal_simulator/terminal_simulator.hpp"

#include <asio/co_spawn.hpp>
#include <gtest/gtest.h>

namespace vz::testing {
namespace {

using namespace std::chrono_literals;
using app::OpiLimits;
using app::OpiPaymentFailure;
using app::OpiPaymentResult;
using app::OpiSession;
using Clock = std::chrono::steady_clock;

// Short limits: the same decisions as in a shop, without a test waiting minutes.
OpiLimits shortLimits() {
  // The payment and abort limits are the ones tests run into on purpose: a payment never answered
  // costs about 300 ms plus 300 ms. The 300 also appears in an expected log line, so the two
  // change together.
  OpiLimits limits;
  limits.login = 2s;
  limits.cardPayment = 300ms;
  limits.afterAbort = 300ms;
  limits.logoff = 200ms;
  return limits;
}

// An answer with attributes only, without children. The values are inserted unescaped, so they
// must not contain quotes or markup.
std::string response(const std::string& root, const std::string& type, const std::string& id, const std::string& result) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<" + root + " RequestType=\"" + type +
         "\" WorkstationID=\"001\" RequestID=\"" + id + "\" OverallResult=\"" + result + "\"/>\n";
}

class OpiSessionTest : public ::testing::Test {
 protected:
  void startSimulator(opisim::TerminalOptions options) {
    // Port 0 again means a free port, so callers read it from the server after this call.
    server = std::make_unique<opisim::TerminalServer>("127.0.0.1", 0, options,
                                                      [this](const std::string& line) { output.push_back(line); });
    // The flag is set however serving ends, as the exception is ignored. Tests that start several
    // simulators must set it back to false first.
    asio::co_spawn(loop(), server->serve(true), [this](std::exception_ptr) { served = true; });
  }
  // Tests with a hand-written terminal have no server, hence the checks. After stop() the loop
  // runs until the coroutine has ended, for at most a second, because the coroutine and its
  // callbacks use members of this fixture.
  void TearDown() override {
    if (server) server->stop();
    if (server) waitUntil([&] { return served; }, 1s);
  }
  // The session logs into the fixture, so it must not outlive it.
  OpiSession session(std::uint16_t port, OpiLimits limits = shortLimits(), bool receipts = false) {
    app::OpiSessionOptions options;
    options.limits = limits;
    options.collectReceipts = receipts;
    return OpiSession("127.0.0.1", port, options, [this](const std::string& line) { log.push_back(line); });
  }
  bool printed(const std::string& line) const { return std::find(output.begin(), output.end(), line) != output.end(); }
  bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
  // The failure's text, or "" when the payment was answered.
  std::string failureOf(OpiSession s, double total = 12.34) {
    try {
      runTask(s.pay(total));
    } catch (const OpiPaymentFailure& e) {
      return e.what();
    }
    return "";
  }

  std::unique_ptr<opisim::TerminalServer> server;
  bool served = false;
  std::vector<std::string> output;
  std::vector<std::string> log;
};

TEST_F(OpiSessionTest, EveryStyleOfTheSimulatorsAnswerIsReadAsTheSameApproval) {
  for (auto style : {opisim::AnswerStyle::plain, opisim::AnswerStyle::single, opisim::AnswerStyle::spaced,
                     opisim::AnswerStyle::entity}) {
    SCOPED_TRACE(int(style));
    // Without these resets the checks could be met by the previous style's lines, and the wait for
    // served would return at once.
    output.clear();
    served = false;
    opisim::TerminalOptions options;
    options.style = style;
    options.deviceRequests = true;  // the device requests come in the same style
    startSimulator(options);
    const OpiPaymentResult result = runTask(session(server->port()).pay(12.34));
    // The text gives result, request type and request id. The session numbers its requests: Login
    // 1, CardPayment 2, Logoff 3.
    EXPECT_EQ(result.payment.toString(), "OpiResponse(Success,CardPayment,2)");
    // Serving must have ended before the next round replaces the server.
    EXPECT_TRUE(waitUntil([&] { return served; }));
    EXPECT_TRUE(printed("   device request 102 answered: Success"));
    EXPECT_TRUE(std::any_of(output.begin(), output.end(), [](const std::string& l) {
      // Searching backwards from position 0 matches only at the start of the line, so whatever
      // follows the id does not matter.
      return l.rfind("<- ServiceRequest RequestType=Logoff RequestID=3", 0) == 0;
    }));
  }
  // What the entity style sends really is written with references.
  EXPECT_TRUE(std::any_of(output.begin(), output.end(),
                          [](const std::string& l) { return l.find("OverallResult=\"Succes&#115;\"") != std::string::npos; }));
}

TEST_F(OpiSessionTest, ASilentLogoffAfterAnApprovalLeavesTheApproval) {
  opisim::TerminalOptions options;
  // The Logoff is received but not answered, so the session's 200 ms limit for it runs out.
  options.silentFor = {"Logoff"};
  startSimulator(options);
  const OpiPaymentResult result = runTask(session(server->port()).pay(5));
  EXPECT_EQ(result.payment.toString(), "OpiResponse(Success,CardPayment,2)");
  EXPECT_TRUE(logged("Payment: Success"));
  // The timeout is only logged: pay() still returns the approval, as the customer's payment is
  // already decided by then.
  EXPECT_TRUE(logged("Logoff fehlgeschlagen: TimeoutException: Timeout auf Antwort für RID=3"));
  EXPECT_TRUE(waitUntil([&] { return served; })) << "the connection is closed";
}

TEST_F(OpiSessionTest, AFailedLogoffLeavesTheOutcomeToo) {
  opisim::TerminalOptions options;
  options.logoffResult = "Failure";
  // A declined payment is an answer like any other, so pay() returns it and does not throw. The
  // session logs off after it just as after an approval.
  options.paymentResult = "Failure";
  startSimulator(options);
  EXPECT_EQ(runTask(session(server->port()).pay(5)).payment.overallResult, "Failure");
  EXPECT_TRUE(logged("Logoff: Failure"));
}

TEST_F(OpiSessionTest, AConnectionThatEndsDuringThePaymentFailsAtOnceWithTheOutcomeUnknown) {
  // A close reaches the client as the end of the stream, a reset as a socket error. Both have to
  // lead to the same failure.
  struct Case {
    const char* name;
    bool reset;
  } cases[] = {{"closed by the terminal", false}, {"reset", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackTerminal terminal;
    terminal.onDocument([&](LoopbackTerminal& t, const std::string& document) {
      const std::string type = attributeOf(document, "RequestType");
      // The Login is the session's first request, so its id is fixed at 1.
      if (type == "Login") t.sendDocument(response("ServiceResponse", "Login", "1", "Success"));
      // By now the payment request has arrived, which is why nobody but the terminal can tell how
      // it ended.
      if (type == "CardPayment") c.reset ? t.abortConnection() : t.closeConnection();
    });
    OpiLimits limits = shortLimits();
    limits.cardPayment = 60s;  // far beyond: the failure must not wait for it
    const std::string failure = failureOf(session(terminal.port(), limits));
    // The id 2 shows that the payment was the open request, not the Login.
    EXPECT_NE(failure.find("RID=2"), std::string::npos) << failure;
    EXPECT_NE(failure.find("Ergebnis der Zahlung unbekannt: bitte am Terminal prüfen, bevor die Zahlung erneut "
                           "angenommen wird."),
              std::string::npos)
        << failure;
    // The lost connection itself has to end the payment. A timeout in the text would mean that the
    // session had waited for a limit.
    EXPECT_EQ(failure.find("Timeout"), std::string::npos) << failure;
    // Just Login and CardPayment: there is no connection left to send anything on.
    EXPECT_EQ(terminal.documents().size(), 2u) << "no AbortRequest, no Logoff";
  }
}

TEST_F(OpiSessionTest, AConnectionThatEndsDuringTheLoginSaysNoPaymentWasStarted) {
  LoopbackTerminal terminal;
  // The first document is the Login, so the connection ends before a payment request is sent.
  terminal.onDocument([](LoopbackTerminal& t, const std::string&) { t.closeConnection(); });
  OpiLimits limits = shortLimits();
  // Again far beyond the test's patience, so that only the closed connection can end the Login.
  limits.login = 60s;
  const std::string failure = failureOf(session(terminal.port(), limits));
  // This time the open request is the Login with id 1, and the message may rule out a payment
  // instead of calling the outcome unknown.
  EXPECT_NE(failure.find("RID=1"), std::string::npos) << failure;
  EXPECT_NE(failure.find("Es wurde keine Zahlung gestartet."), std::string::npos) << failure;
}

TEST_F(OpiSessionTest, APaymentBeyondItsLimitIsAbortedAndTheTerminalsAnswerCounts) {
  // In both cases the simulator still answers the AbortRequest. They differ in why the payment
  // stays open: never answered, or due after 5 s against a limit of 300 ms.
  struct Case {
    const char* name;
    std::function<void(opisim::TerminalOptions&)> configure;
  } cases[] = {
      {"silent payment", [](opisim::TerminalOptions& o) { o.silentFor = {"CardPayment"}; }},
      {"customer slower than the limit", [](opisim::TerminalOptions& o) { o.paymentDelay = 5s; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    output.clear();
    log.clear();
    served = false;
    opisim::TerminalOptions options;
    c.configure(options);
    startSimulator(options);
    // Taken before the connection and the Login, so the measured time includes them. It is only
    // used as a lower bound: the abort must not come early.
    const auto started = Clock::now();
    const OpiPaymentResult result = runTask(session(server->port()).pay(12.34));
    EXPECT_GE(Clock::now() - started, shortLimits().cardPayment);
    // Aborted under type CardPayment is the payment's own answer, which the session goes on
    // waiting for after sending the abort.
    EXPECT_EQ(result.payment.toString(), "OpiResponse(Aborted,CardPayment,2)");
    EXPECT_TRUE(logged("Keine Antwort auf die Zahlung RID=2 nach 300 ms: AbortRequest gesendet."));
    // The abort carries the payment's id 2, so the two answers differ by request type and not by
    // id. Taking this Success for the payment's would turn an abort into an approval.
    EXPECT_TRUE(logged("AbortRequest RID=2: Success")) << "the abort's own answer is not the payment's";
    EXPECT_TRUE(logged("Payment: Aborted"));
    ASSERT_TRUE(waitUntil([&] { return served; }));
    EXPECT_TRUE(std::any_of(output.begin(), output.end(), [](const std::string& l) {
      return l.rfind("<- CardServiceRequest RequestType=AbortRequest RequestID=2 WorkstationID=001 (", 0) == 0;
    }));
    EXPECT_TRUE(printed("   payment 2 aborted"));
  }
}

TEST_F(OpiSessionTest, AfterTheAbortTheTerminalsLastWordDecidesOrTheOutcomeIsUnknown) {
  // The payment is never answered by itself in these cases, so each one first runs into the 300 ms
  // limit.
  struct Case {
    const char* name;
    const char* afterAbort;  // the payment's answer to the AbortRequest; empty: none
    const char* outcome;     // the payment's result, or empty for a failure
  } cases[] = {
      {"approved just before the abort", "Success", "Success"},
      {"aborted", "Aborted", "Aborted"},
      {"no answer at all", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackTerminal terminal;
    // Copied into a string that the handler captures by value, so it depends on nothing in the
    // loop.
    const std::string afterAbort = c.afterAbort;
    terminal.onDocument([afterAbort](LoopbackTerminal& t, const std::string& document) {
      const std::string type = attributeOf(document, "RequestType");
      const std::string id = attributeOf(document, "RequestID");
      if (type == "Login" || type == "Logoff") t.sendDocument(response("ServiceResponse", type, id, "Success"));
      // The abort's id is the payment's id 2, so this document is a late answer to the payment.
      // The AbortRequest itself gets no answer in this test, and the outcome must not depend on
      // one.
      if (type == "AbortRequest" && !afterAbort.empty()) {
        t.sendDocument(response("CardServiceResponse", "CardPayment", id, afterAbort));
      }
    });
    try {
      const OpiPaymentResult result = runTask(session(terminal.port()).pay(3));
      // A late Success stays an approval although the session had already asked for the abort: the
      // money may have been taken.
      EXPECT_EQ(result.payment.overallResult, c.outcome);
    } catch (const OpiPaymentFailure& e) {
      // Only the case with an empty outcome may throw. For the other two this comparison fails and
      // prints the failure's text.
      EXPECT_STREQ(c.outcome, "") << e.what();
      EXPECT_STREQ(e.what(),
                   "Keine Antwort des Terminals auf die Zahlung RID=2, auch nicht auf den Abbruch. Ergebnis der "
                   "Zahlung unbekannt: bitte am Terminal prüfen, bevor die Zahlung erneut angenommen wird.");
    }
    // Stops the test if documents are missing, because the third one is read by its index next.
    // The order is Login, CardPayment, AbortRequest and, after an answer, Logoff.
    ASSERT_GE(terminal.documents().size(), 3u);
    const std::string& abort = terminal.documents()[2];
    EXPECT_NE(abort.find("<CardServiceRequest RequestType=\"AbortRequest\" WorkstationID=\"001\" RequestID=\"2\">"),
              std::string::npos)
        << abort;
    // A Logoff only after an answered payment.
    EXPECT_EQ(terminal.documents().size(), std::string(c.outcome).empty() ? 3u : 4u);
  }
}

TEST_F(OpiSessionTest, ReceiptsAreCollectedOnlyWhenAskedFor) {
  for (bool collect : {true, false}) {
    served = false;
    opisim::TerminalOptions options;
    // The simulator sends its device requests in both rounds. Only the session's option differs,
    // so the second round shows receipts being printed but not kept.
    options.deviceRequests = true;
    startSimulator(options);
    const OpiPaymentResult result = runTask(session(server->port(), shortLimits(), collect).pay(12.34));
    EXPECT_EQ(result.payment.overallResult, "Success");
    if (collect) {
      // One device request makes one entry, its text lines joined by line breaks without one at
      // the end. The amount 12.34 is printed with a comma.
      EXPECT_EQ(result.receipts, std::vector<std::string>{"Händlerbeleg\nKartenzahlung\nBetrag: 12,34 EUR\n"
                                                          "Terminal-ID: 52000001\nZahlung erfolgt"});
    } else {
      EXPECT_TRUE(result.receipts.empty());
    }
    // Keeps the first simulator from being replaced while its coroutine still runs.
    waitUntil([&] { return served; });
  }
}

TEST(OpiLimitsFromSettings, TheCardPaymentLimitComesFromTheSettingsWithinItsRange) {
  // Both ends of the range, 20 and 900, are valid. A value outside is not moved to the nearest
  // end: 19 and 901 both give the default of 180 s, as do a fraction and a number written as text.
  struct Case {
    const char* settings;
    std::chrono::seconds cardPayment;
  } cases[] = {
      {"{}", 180s},
      {R"({"opiCardPaymentTimeoutSeconds": 20})", 20s},
      {R"({"opiCardPaymentTimeoutSeconds": 900})", 900s},
      {R"({"opiCardPaymentTimeoutSeconds": 19})", 180s},
      {R"({"opiCardPaymentTimeoutSeconds": 901})", 180s},
      {R"({"opiCardPaymentTimeoutSeconds": 60.5})", 180s},
      {R"({"opiCardPaymentTimeoutSeconds": "60"})", 180s},
  };
  for (const auto& c : cases) {
    const OpiLimits limits = OpiLimits::fromSettings(InstallationSettings(Value::parse(c.settings)));
    EXPECT_EQ(limits.cardPayment, c.cardPayment) << c.settings;
    // The setting reaches the card payment only, and the other limits keep their defaults whatever
    // it says.
    EXPECT_EQ(limits.login, 20s);
    EXPECT_EQ(limits.logoff, 20s);
    EXPECT_EQ(limits.afterAbort, 20s);
  }
  // Only a real boolean switches this on. The text "yes" counts as unset.
  EXPECT_TRUE(InstallationSettings(Value::parse(R"({"opiReceiptsToPage": true})")).opiReceiptsToPage());
  EXPECT_FALSE(InstallationSettings(Value::parse(R"({"opiReceiptsToPage": "yes"})")).opiReceiptsToPage());
  EXPECT_FALSE(InstallationSettings().opiReceiptsToPage());
}

TEST(OpiSessionOptionsFromSettings, TheDocumentStyleAndTheDeviceChannelAreOptIn) {
  // An empty port means that the session opens no device channel. The highest port 65535 is taken,
  // while 0, 65536 and a port written as text give no channel. The style has to match exactly:
  // "IXRetail" with capitals falls back to spec.
  struct Case {
    const char* settings;
    app::opi::DocumentStyle style;
    std::optional<std::uint16_t> deviceChannelPort;
    bool receipts;
  } cases[] = {
      {"{}", app::opi::DocumentStyle::spec, std::nullopt, false},
      {R"({"opiDocumentStyle": "ixretail", "opiDeviceChannelPort": 20003, "opiReceiptsToPage": true})",
       app::opi::DocumentStyle::ixretail, 20003, true},
      {R"({"opiDocumentStyle": "spec", "opiDeviceChannelPort": 65535})", app::opi::DocumentStyle::spec, 65535, false},
      {R"({"opiDocumentStyle": "IXRetail", "opiDeviceChannelPort": 0})", app::opi::DocumentStyle::spec, std::nullopt, false},
      {R"({"opiDocumentStyle": 1, "opiDeviceChannelPort": "20003"})", app::opi::DocumentStyle::spec, std::nullopt, false},
      {R"({"opiDeviceChannelPort": 65536})", app::opi::DocumentStyle::spec, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // A bad value spoils only its own option and does not throw, so a mistyped setting never stops
    // a payment from being tried.
    const auto options = app::OpiSessionOptions::fromSettings(InstallationSettings(Value::parse(c.settings)));
    EXPECT_EQ(options.style, c.style) << c.settings;
    EXPECT_EQ(options.deviceChannelPort, c.deviceChannelPort) << c.settings;
    EXPECT_EQ(options.collectReceipts, c.receipts) << c.settings;
  }
}

}  // namespace
}  // namespace vz::testing

namespace vz::testing {
namespace {

// A free loopback port for the device channel (the simulator needs to know it beforehand).
std::uint16_t freeLoopbackPort() {
  // Port 0 makes the system choose. The probe closes when the function returns, which frees the
  // number for the channel to bind.
  asio::ip::tcp::acceptor probe(loop(), {asio::ip::address_v4::loopback(), 0});
  return probe.local_endpoint().port();
}

// The terminals shops have, each played by the simulator and paid through the real session and
// client: every one ends with the approval, every device request answered in its own form, and
// the receipt on the page.
TEST_F(OpiSessionTest, EveryTerminalStyleEndsWithTheApprovalAndEveryDeviceRequestAnswered) {
  using Options = opisim::TerminalOptions;
  // The setter receives both option sets, because some cases have to change the simulator and the
  // session together.
  struct Case {
    const char* name;
    std::function<void(Options&, app::OpiSessionOptions&)> set;
    std::vector<std::string> answered;  // the simulator's lines, in order
  } cases[] = {
      {"wrapped, own ids", [](Options&, app::OpiSessionOptions&) {},
       {"   device request 101 answered: Success", "   device request 102 answered: Success"}},
      {"top-level, own ids", [](Options& o, app::OpiSessionOptions&) { o.deviceForm = Options::DeviceForm::topLevel; },
       {"   device request 101 answered: Success", "   device request 102 answered: Success"}},
      {"wrapped, colliding ids",
       [](Options& o, app::OpiSessionOptions&) { o.deviceIds = Options::DeviceIds::colliding; },
       {"   device request 1 answered: Success", "   device request 2 answered: Success",
        "   device request 2 answered: Success"}},
      {"top-level, colliding ids (1 during the Login, 2 during the payment)",
       [](Options& o, app::OpiSessionOptions&) {
         // Colliding ids repeat those of the session's own open requests, 1 for the Login and 2
         // for the payment. The client therefore can't tell a device request from an answer by its
         // id and has to look at the kind of document.
         o.deviceForm = Options::DeviceForm::topLevel;
         o.deviceIds = Options::DeviceIds::colliding;
       },
       {"   device request 1 answered: Success", "   device request 2 answered: Success",
        "   device request 2 answered: Success"}},
      {"default namespace", [](Options& o, app::OpiSessionOptions&) { o.ns = opisim::Namespace::byDefault; },
       {"   device request 101 answered: Success", "   device request 102 answered: Success"}},
      {"prefixed namespace, top-level",
       [](Options& o, app::OpiSessionOptions&) {
         // With a prefix the element names on the wire are no longer the bare names, so the client
         // has to recognise them by namespace rules and not by comparing text.
         o.ns = opisim::Namespace::prefixed;
         o.deviceForm = Options::DeviceForm::topLevel;
       },
       {"   device request 101 answered: Success", "   device request 102 answered: Success"}},
      {"UTF-8, prefixed, top-level, colliding",
       [](Options& o, app::OpiSessionOptions&) {
         // Encoding, prefix, top-level form and colliding ids at once, to show that handling one
         // does not disturb another.
         o.encoding = opisim::TextEncoding::utf8;
         o.ns = opisim::Namespace::prefixed;
         o.deviceForm = Options::DeviceForm::topLevel;
         o.deviceIds = Options::DeviceIds::colliding;
       },
       {"   device request 1 answered: Success", "   device request 2 answered: Success",
        "   device request 2 answered: Success"}},
      {"a connection per request", [](Options& o, app::OpiSessionOptions&) { o.connectionPerRequest = true; },
       {"   device request 101 answered: Success", "   device request 102 answered: Success"}},
      {"an input request is refused, the payment goes on",
       [](Options& o, app::OpiSessionOptions&) {
         // The request for input takes id 102 and moves the receipt to 103. A Failure is still an
         // answer, so the simulator does not count the request as unanswered.
         o.inputRequest = true;
         o.deviceForm = Options::DeviceForm::topLevel;
       },
       {"   device request 101 answered: Success", "   device request 102 (input) answered: Failure",
        "   device request 103 answered: Success"}},
      {"the device channel, top-level",
       [](Options& o, app::OpiSessionOptions& s) {
         // Both sides need the same number: the session listens on it, the simulator sends its
         // device requests there.
         o.deviceChannelPort = freeLoopbackPort();
         o.deviceForm = Options::DeviceForm::topLevel;
         s.deviceChannelPort = o.deviceChannelPort;
       },
       {"   device request 101 answered: Success", "   device request 102 answered: Success"}},
      {"our documents in the standard's style",
       [](Options& o, app::OpiSessionOptions& s) {
         // This changes what the session sends. The simulator's own documents get the default
         // namespace to go with it.
         s.style = app::opi::DocumentStyle::ixretail;
         o.ns = opisim::Namespace::byDefault;
       },
       {"   device request 101 answered: Success", "   device request 102 answered: Success"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    output.clear();
    log.clear();
    served = false;
    Options options;
    options.deviceRequests = true;
    // Shorter than the payment limit of 5 s below, so a device request left unanswered shows up as
    // the terminal's Failure and not as an abort by the session.
    options.deviceAnswerTimeout = 1500ms;
    app::OpiSessionOptions sessionOptions;
    sessionOptions.limits = shortLimits();
    sessionOptions.limits.cardPayment = 5s;
    sessionOptions.collectReceipts = true;
    // Applied after the common values, so a case can override them, and before the simulator gets
    // its options.
    c.set(options, sessionOptions);
    startSimulator(options);
    // Built directly, since the fixture's helper can't pass on a style or a device channel port.
    OpiSession s("127.0.0.1", server->port(), sessionOptions, [this](const std::string& line) { log.push_back(line); });
    const OpiPaymentResult result = runTask(s.pay(12.34));
    EXPECT_EQ(result.payment.toString(), "OpiResponse(Success,CardPayment,2)");
    EXPECT_EQ(result.receipts, std::vector<std::string>{"Händlerbeleg\nKartenzahlung\nBetrag: 12,34 EUR\n"
                                                        "Terminal-ID: 52000001\nZahlung erfolgt"});
    EXPECT_TRUE(logged("Logoff: Success"));
    // The simulator has printed its last line only when serving has ended, and the next case
    // replaces the server.
    ASSERT_TRUE(waitUntil([&] { return served; }));
    std::vector<std::string> answered;
    for (const auto& line : output) {
      // Both words are needed, so that lines which merely mention a device request stay out of the
      // comparison.
      if (line.find("device request") != std::string::npos && line.find("answered") != std::string::npos) {
        answered.push_back(line);
      }
      // Lines beginning with two exclamation marks are the simulator's complaints. None may
      // appear, even if the payment was approved.
      EXPECT_NE(line.rfind("!!", 0), 0u) << line;
    }
    // Comparing the whole list also catches an answer that is missing, doubled or out of order.
    EXPECT_EQ(answered, c.answered);
  }
}

// Without the answer to its device request the terminal fails the payment, as real ones do.
TEST_F(OpiSessionTest, ADeviceRequestSentToAChannelNobodyListensOnFailsThePayment) {
  opisim::TerminalOptions options;
  options.deviceRequests = true;
  options.deviceChannelPort = freeLoopbackPort();  // the session does not listen
  // Runs out long before the payment limit of 5 s, so the terminal's own decision is what ends the
  // payment.
  options.deviceAnswerTimeout = 300ms;
  startSimulator(options);
  app::OpiSessionOptions sessionOptions;
  sessionOptions.limits = shortLimits();
  sessionOptions.limits.cardPayment = 5s;
  OpiSession s("127.0.0.1", server->port(), sessionOptions, [this](const std::string& line) { log.push_back(line); });
  // The outcome is known here, so it comes back as a result and not as an exception.
  EXPECT_EQ(runTask(s.pay(12.34)).payment.overallResult, "Failure");
  EXPECT_TRUE(printed("!! CardPayment 2 fails: a device request went unanswered"));
}

}  // namespace
}  // namespace vz::testing
