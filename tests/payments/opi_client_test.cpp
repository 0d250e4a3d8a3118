// The OPI client against a terminal written in the test: the documents to the byte, the framing
// of what the terminal sends, device requests, time-outs, and what a broken or hostile terminal
// gets (log lines, never a crash or a hang).
#include "app/services/opi/opi_client.hpp"
#include "tests/payments/limited_opi_client.hpp"
#include "engine/async/spawn.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/payments/loopback_terminal.hpp"

#include <asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

namespace vz::testing {
namespace {

using namespace std::chrono_literals;
using app::OpiClient;
using app::OpiDeviceRequest;
using app::OpiResponse;
using Clock = std::chrono::steady_clock;

// Most tests here pair a client with a LoopbackTerminal on the shared loop() and compare three
// records: the documents the terminal cut out, the result or failure the client delivered, and the
// lines it logged. Where the terminal answers by itself, a handler set with onDocument does so
// while runTask waits for the request. Where the test plays the terminal by hand, start() leaves
// the request running, and the test waits for its document to arrive before sending anything back.
// A few tests need no connection and call the text and frame functions directly.
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

// The POSTimeStamp of a document replaced by "TS", after checking its form and that it is the
// local time of now (within a few seconds).
std::string withoutTimestamp(const std::string& document) {
  // The group takes anything up to the next tag, so a malformed stamp is still found here and then
  // reported by the stricter pattern below.
  static const std::regex stamp("<POSTimeStamp>([^<]*)</POSTimeStamp>");
  std::smatch match;
  // Text without a stamp comes back unchanged; a comparison that expects "TS" then fails and shows
  // the whole document.
  if (!std::regex_search(document, match, stamp)) return document;
  const std::string value = match[1];
  // The fraction has exactly three or six digits; one of another length does not match.
  static const std::regex form(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3}|\d{6}))");
  std::smatch parts;
  EXPECT_TRUE(std::regex_match(value, parts, form)) << value;
  // EXPECT_TRUE does not leave the function, and a failed match leaves `parts` empty. Eight
  // entries are the whole match and seven groups; without this guard std::stoi would throw on an
  // empty string.
  if (parts.size() == 8) {
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
    local.tm_year = std::stoi(parts[1]) - 1900;
    local.tm_mon = std::stoi(parts[2]) - 1;
    local.tm_mday = std::stoi(parts[3]);
    local.tm_hour = std::stoi(parts[4]);
    local.tm_min = std::stoi(parts[5]);
    local.tm_sec = std::stoi(parts[6]);
    // With -1, mktime works out itself whether daylight saving applies. A fixed 0 would shift
    // summer stamps by an hour, far outside the five seconds allowed.
    local.tm_isdst = -1;
    // The fraction is left out, so this compares whole seconds, in either direction.
    EXPECT_LE(std::abs(std::difftime(std::mktime(&local), std::time(nullptr))), 5.0) << value;
  }
  return std::string(match.prefix()) + "<POSTimeStamp>TS</POSTimeStamp>" + std::string(match.suffix());
}

// The values go in unescaped and the WorkstationID is fixed. RequestType and RequestID are the
// caller's, so a test can just as well build an answer that matches no request.
std::string serviceResponse(const std::string& requestType, const std::string& requestId,
                            const std::string& result = "Success") {
  return std::string(kDeclaration) + "<ServiceResponse RequestType=\"" + requestType +
         "\" WorkstationID=\"001\" RequestID=\"" + requestId + "\" OverallResult=\"" + result + "\"/>\n";
}

// This is the wrapped form: the DeviceRequest sits in the PrivateData of a ServiceRequest.
// RequestType and RequestID for the answer come from the outer element, as the inner one has a
// RequestType of its own ("Output") and no RequestID.
std::string deviceRequest(const std::string& requestId, const std::string& workstationId) {
  return std::string(kDeclaration) + "<ServiceRequest RequestType=\"Administration\" WorkstationID=\"" +
         workstationId + "\" RequestID=\"" + requestId + "\">\n  <PrivateData>\n    <DeviceRequest RequestType=\"Output\">" +
         "<Output OutDeviceTarget=\"CashierDisplay\"><TextLine>Karte bitte</TextLine></Output></DeviceRequest>\n" +
         "  </PrivateData>\n</ServiceRequest>\n";
}

// Answers every request with its RequestType and RequestID and OverallResult Success.
void answerEverything(LoopbackTerminal& terminal, const std::string& document) {
  // The client's answers to device requests reach this handler too. They ask for nothing, so a
  // reply to one would be a response nobody waits for.
  if (document.find("<DeviceResponse") != std::string::npos) return;
  terminal.sendDocument(serviceResponse(attributeOf(document, "RequestType"), attributeOf(document, "RequestID")));
}

// GoogleTest builds a new fixture for each test, so each starts with a fresh port, an empty log
// and no connections. Clients are locals of the test body and are destroyed before these members,
// which their log sink depends on because it writes to `log` through `this`.
class OpiClientTest : public ::testing::Test {
 protected:
  // The client comes back unconnected, so the test decides when, and whether, to call connect(). A
  // test that expects a failure other than a time-out passes a long limit; one that expects the
  // time-out passes a short one.
  std::unique_ptr<LimitedOpiClient> client(Duration timeout = LimitedOpiClient::kLimit,
                                           OpiClient::DeviceRequestHandler handler = nullptr) {
    return std::make_unique<LimitedOpiClient>("127.0.0.1", terminal.port(),
                                              [this](const std::string& line) { log.push_back(line); },
                                              std::move(handler), timeout);
  }
  // Compares whole lines, not parts of them, so the expected text has to be complete, including
  // any trailing blank.
  bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
  // The port is ephemeral, so the expected line has to be put together at run time.
  std::string verbunden() const {
    return "Verbunden: 127.0.0.1:" + std::to_string(terminal.port()) + " (OPI: 4-Byte Länge + XML ISO-8859-1)";
  }

  // A request running on the loop while the test plays the terminal.
  struct Running {
    // Stays empty when the request fails; `failure` then holds the message. Wait for `done` before
    // reading either.
    std::optional<OpiResponse> response;
    std::string failure;
    bool done = false;
  };
  // Returns at once with the request still to be finished by the loop. The completion handler
  // shares ownership of the result, so it has somewhere to write even if an ASSERT has already
  // ended the test.
  std::shared_ptr<Running> start(asio::awaitable<OpiResponse> request) {
    auto running = std::make_shared<Running>();
    // After an exception, `r` is merely a default-constructed response, so it is stored only when
    // `e` is empty.
    asio::co_spawn(loop(), std::move(request), [running](std::exception_ptr e, OpiResponse r) {
      if (e) {
        try {
          // An exception_ptr does not give access to its message; it has to be thrown again and
          // caught.
          std::rethrow_exception(e);
        } catch (const std::exception& x) {
          running->failure = x.what();
        }
      } else {
        running->response = std::move(r);
      }
      // Set on both paths, so a wait on `done` ends for a failed request as well.
      running->done = true;
    });
    return running;
  }

  LoopbackTerminal terminal;
  std::vector<std::string> log;
};

TEST_F(OpiClientTest, LoginCardPaymentAndLogoffAreByteExactWithRequestIdsOneTwoThree) {
  // The answer is sent from the terminal's read loop while runTask is still waiting, which is why
  // this test needs neither start() nor waitUntil for its requests.
  terminal.onDocument(answerEverything);
  auto c = client();
  runTask(c->connect());
  const OpiResponse login = runTask(c->login());
  const OpiResponse payment = runTask(c->cardPayment(12.34));
  const OpiResponse logoff = runTask(c->logoff());
  runTask(c->close());

  // The three numbers come from one counter shared by the request types, not from one counter per
  // type.
  EXPECT_EQ(login.toString(), "OpiResponse(Success,Login,1)");
  EXPECT_EQ(payment.toString(), "OpiResponse(Success,CardPayment,2)");
  EXPECT_EQ(logoff.toString(), "OpiResponse(Success,Logoff,3)");

  ASSERT_EQ(terminal.documents().size(), 3u);
  // The stamp differs from run to run and is replaced; everything else, down to indentation and
  // the final line break, has to match.
  EXPECT_EQ(withoutTimestamp(terminal.documents()[0]),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<ServiceRequest RequestType=\"Login\" WorkstationID=\"001\" RequestID=\"1\">\n"
            "  <POSdata><POSTimeStamp>TS</POSTimeStamp></POSdata>\n"
            "</ServiceRequest>\n");
  // The line with just two blanks after Currency belongs to the document. Trimming it from the
  // expected text would break the comparison.
  EXPECT_EQ(withoutTimestamp(terminal.documents()[1]),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<CardServiceRequest RequestType=\"CardPayment\" WorkstationID=\"001\" RequestID=\"2\">\n"
            "  <POSdata><POSTimeStamp>TS</POSTimeStamp></POSdata>\n"
            "  <TotalAmount>12.34</TotalAmount>\n"
            "  <Currency>EUR</Currency>\n"
            "  \n"
            "</CardServiceRequest>\n");
  EXPECT_EQ(withoutTimestamp(terminal.documents()[2]),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<ServiceRequest RequestType=\"Logoff\" WorkstationID=\"001\" RequestID=\"3\">\n"
            "  <POSdata><POSTimeStamp>TS</POSTimeStamp></POSdata>\n"
            "</ServiceRequest>\n");
  // On the wire: each document behind its four-byte big-endian length, nothing else.
  EXPECT_EQ(terminal.received(), LoopbackTerminal::frame(terminal.documents()[0]) +
                                     LoopbackTerminal::frame(terminal.documents()[1]) +
                                     LoopbackTerminal::frame(terminal.documents()[2]));
  // The terminal notices the close when its pending read ends, which may be after close() has
  // finished on the client's side, so this waits instead of checking once.
  EXPECT_TRUE(waitUntil([&] { return terminal.peerClosed(); }));
}

TEST_F(OpiClientTest, EveryStepIsLoggedInGermanOnOneLine) {
  terminal.onDocument(answerEverything);
  auto c = client();
  runTask(c->connect());
  runTask(c->login());
  // The close must come from the terminal: the client's own close does not write the line awaited
  // next.
  terminal.closeConnection();
  ASSERT_TRUE(waitUntil([&] { return logged("Verbindung beendet."); }));

  // ASSERT, because the lines below index up to log[3].
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], verbunden());
  // Logged documents pass through as one line: a line break with its indentation becomes one blank
  // and the final break disappears. The stamp contains no white space, so the same helper still
  // finds it.
  EXPECT_EQ(withoutTimestamp(log[1]),
            "TX: <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?> <ServiceRequest RequestType=\"Login\" "
            "WorkstationID=\"001\" RequestID=\"1\"> <POSdata><POSTimeStamp>TS</POSTimeStamp></POSdata> "
            "</ServiceRequest>");
  EXPECT_EQ(log[2],
            "RX: <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?> <ServiceResponse RequestType=\"Login\" "
            "WorkstationID=\"001\" RequestID=\"1\" OverallResult=\"Success\"/>");
  EXPECT_EQ(log[3], "Verbindung beendet.");
}

TEST(OpiOneLine, RunsOfWhiteSpaceBecomeOneBlankAndTheEndsAreTrimmed) {
  // Some literals are split, as in "\xA0" "b", because a hex escape takes in every hex digit that
  // follows and b is one. In the second case the leading run is dropped, the run between x and y
  // becomes one blank and the trailing blanks go, giving "x y".
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"<a>\n  <b/>\n</a>\n", "<a> <b/> </a>"},
      {"\r\n\t x \t\r\n y  ", "x y"},
      {"a\xC2\xA0\xC2\xA0" "b", "a b"},           // no-break spaces (ISO-8859-1 0xA0)
      {"a\xE2\x80\x83\xE3\x80\x80" "b\xEF\xBB\xBF", "a b"},  // em space, ideographic space, BOM
      {"\v\f", ""},
      {"", ""},
      {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},  // letters stay
  };
  for (const auto& c : cases) EXPECT_EQ(app::opi::oneLine(c.text), c.line) << c.text;
}

TEST(OpiTotalAmount, TwoDecimalsWithAPointAndNoGrouping) {
  // Halves round away from zero: 0.125 and 2.375 are exact in binary and give 0.13 and 2.38, where
  // rounding half to even would turn 0.125 into 0.12. 2.675 and 1.005 are stored slightly below
  // the half, so they give 2.67 and 1.00.
  struct Case {
    double total;
    const char* text;
  } cases[] = {{12.34, "12.34"}, {12.5, "12.50"},   {1234, "1234.00"}, {0, "0.00"},      {1234567.891, "1234567.89"},
               {0.125, "0.13"},  {2.375, "2.38"},   {2.675, "2.67"},   {1.005, "1.00"}, {0.1 + 0.2, "0.30"},
               {-1.5, "-1.50"},  {-0.125, "-0.13"}};
  for (const auto& c : cases) EXPECT_EQ(app::opi::totalAmountText(c.total), c.text) << c.total;
}

TEST_F(OpiClientTest, ResponsesSurvivePartialFramesAndShareSegments) {
  // The first case cuts this frame inside the four-byte length and again 38 bytes into the
  // document, so neither a length nor a text may be assumed to arrive in one read.
  const std::string response = LoopbackTerminal::frame(serviceResponse("Login", "1"));
  // Nobody waits for 77, yet its arrival is logged, which is why the cases containing it expect
  // two RX lines.
  const std::string unrelated = LoopbackTerminal::frame(serviceResponse("Login", "77"));
  struct Case {
    const char* name;
    std::vector<std::string> segments;
    long documents;  // RX lines
  } cases[] = {
      {"split over three segments", {response.substr(0, 2), response.substr(2, 40), response.substr(42)}, 1},
      {"a 3-byte chunk alone", {response.substr(0, 3), response.substr(3)}, 1},
      {"two frames in one segment", {unrelated + response}, 2},
      {"a frame and the start of the next", {response + unrelated.substr(0, 6), unrelated.substr(6)}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // A new client starts counting at 1 again, which the prepared response relies on.
    auto cl = client();
    runTask(cl->connect());
    // The terminal lives through all four cases and keeps its documents, so arrivals are counted
    // from here.
    const std::size_t before = terminal.documents().size();
    auto running = start(cl->login());
    ASSERT_TRUE(waitUntil([&] { return terminal.documents().size() == before + 1; }));
    for (std::size_t i = 0; i + 1 < c.segments.size(); ++i) {
      terminal.send(c.segments[i]);
      // Gives the client time to read this piece by itself; sent back to back, the pieces could be
      // joined in one read and the split would test nothing.
      runFor(30ms);
      // In the last case the first segment already holds the whole response, so the request may be
      // done by now and the check is skipped.
      if (c.segments[i].size() < response.size()) {
        EXPECT_FALSE(running->done) << "completed before its last byte";
      }
    }
    terminal.send(c.segments.back());
    ASSERT_TRUE(waitUntil([&] { return running->done; }));
    ASSERT_TRUE(running->response) << running->failure;
    EXPECT_EQ(running->response->toString(), "OpiResponse(Success,Login,1)");
    // The request can be done before the unrelated frame has been read. In the last case it is
    // done before the final segment is even sent, so without this pause the RX count could come
    // out one short.
    runFor(30ms);
    // rfind with position 0 tries just the start of the line, which makes it a starts-with test.
    const auto rx = std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("RX: ", 0) == 0; });
    EXPECT_EQ(rx, c.documents);
    runTask(cl->close());
  }
}

TEST_F(OpiClientTest, DeviceRequestsGetTheDefaultAnswerWithTheTerminalsIds) {
  auto c = client();
  runTask(c->connect());
  // Nothing is waiting: a device request is answered all the same.
  terminal.sendDocument(deviceRequest("17", "POS1"));
  ASSERT_TRUE(waitUntil([&] { return terminal.documents().size() == 1; }));
  // The answer repeats the terminal's POS1 and 17, not the 001 and the counter the client uses for
  // its own requests.
  EXPECT_EQ(terminal.documents()[0],
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<ServiceResponse OverallResult=\"Success\" RequestType=\"Administration\" WorkstationID=\"POS1\" RequestID=\"17\">\n"
            "  <PrivateData>\n"
            "    <DeviceResponse OverallResult=\"Success\"/>\n"
            "  </PrivateData>\n"
            "</ServiceResponse>\n");

  // Without ids in the document: RequestID "0", WorkstationID "001".
  terminal.sendDocument("<ServiceRequest><DeviceRequest/></ServiceRequest>");
  ASSERT_TRUE(waitUntil([&] { return terminal.documents().size() == 2; }));
  EXPECT_NE(terminal.documents()[1].find("WorkstationID=\"001\" RequestID=\"0\">"), std::string::npos);
}

TEST_F(OpiClientTest, AResponseInTheSameChunkAsADeviceRequestIsMatchedFirst) {
  auto c = client();
  runTask(c->connect());
  auto running = start(c->login());
  ASSERT_TRUE(waitUntil([&] { return terminal.documents().size() == 1; }));
  // Joined into one write so that both frames can reach the client in a single read, with the
  // device request in front.
  terminal.send(LoopbackTerminal::frame(deviceRequest("5", "001")) + LoopbackTerminal::frame(serviceResponse("Login", "1")));
  // The two results are independent: the Login may be done before the answer to the device request
  // has reached the terminal.
  ASSERT_TRUE(waitUntil([&] { return running->done && terminal.documents().size() == 2; }));
  EXPECT_EQ(running->response->toString(), "OpiResponse(Success,Login,1)");
  // RX device request, RX response, then (in its own task) TX of the answer.
  ASSERT_EQ(log.size(), 5u);
  // log[0] and log[1] are the connection line and the TX of the Login.
  EXPECT_EQ(log[2].rfind("RX: <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?> <ServiceRequest", 0), 0u) << log[2];
  EXPECT_EQ(log[3].rfind("RX: <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?> <ServiceResponse RequestType=\"Login\"", 0), 0u);
  EXPECT_EQ(log[4].rfind("TX: <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?> <ServiceResponse OverallResult=\"Success\" "
                         "RequestType=\"Administration\" WorkstationID=\"001\" RequestID=\"5\">", 0), 0u) << log[4];
}

TEST_F(OpiClientTest, ADeviceRequestHandlerAnswersInISO88591) {
  // Declared before the client, so it outlives the handler that holds a reference to it.
  std::vector<OpiDeviceRequest> seen;
  auto c = client(LimitedOpiClient::kLimit, [&](OpiDeviceRequest request) -> asio::awaitable<std::optional<std::string>> {
    seen.push_back(request);
    // The handler writes UTF-8 and leaves the conversion to the client.
    co_return std::optional<std::string>("<DeviceResponse RequestID=\"" + request.requestId + "\">Gedruckt: Gr\xC3\xBC\xC3\x9F" "e</DeviceResponse>");
  });
  runTask(c->connect());
  // The receipt text as the terminal sends it: ISO-8859-1 bytes.
  terminal.sendDocument("<ServiceRequest WorkstationID=\"K\xE4sse\" RequestID=\"8\"><DeviceRequest><TextLine>H\xE4ndlerbeleg</TextLine></DeviceRequest></ServiceRequest>");
  ASSERT_TRUE(waitUntil([&] { return terminal.documents().size() == 1; }));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].requestId, "8");
  // The handler gets UTF-8: the single byte E4 from the wire has become C3 A4.
  EXPECT_EQ(seen[0].workstationId, "K\xC3\xA4sse");
  EXPECT_NE(seen[0].xml.find("H\xC3\xA4ndlerbeleg"), std::string::npos);
  // The handler's text goes out with no declaration or wrapper added, just converted: C3 BC
  // becomes FC and C3 9F becomes DF.
  EXPECT_EQ(terminal.documents()[0], "<DeviceResponse RequestID=\"8\">Gedruckt: Gr\xFC\xDF" "e</DeviceResponse>");
  EXPECT_TRUE(logged("RX: <ServiceRequest WorkstationID=\"K\xC3\xA4sse\" RequestID=\"8\"><DeviceRequest><TextLine>H\xC3\xA4ndlerbeleg</TextLine></DeviceRequest></ServiceRequest>"));
}

// ISO-8859-1 ends at U+00FF and the euro sign is U+20AC, so there is no byte for it. The frame is
// refused with an exception instead of going out with a substitute character.
TEST(OpiFrame, ACharacterOutsideISO88591FailsTheFrame) {
  try {
    app::opi::frameOf("<Note>5 \xE2\x82\xAC</Note>");  // the euro sign
    // Without this line the test would pass if nothing were thrown.
    FAIL() << "framed";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("ISO-8859-1"), std::string::npos) << e.what();
  }
  // The length counts encoded bytes, not characters: 6 for the opening tag, 2 for "5 ", 3 for the
  // euro sign and 7 for the closing tag make 18, though the text has 16 characters.
  EXPECT_EQ(app::opi::frameOf("<Note>5 \xE2\x82\xAC</Note>", app::opi::Encoding::utf8),
            (std::vector<std::uint8_t>{0, 0, 0, 18, '<', 'N', 'o', 't', 'e', '>', '5', ' ', 0xE2, 0x82, 0xAC, '<', '/',
                                       'N', 'o', 't', 'e', '>'}));
}

TEST_F(OpiClientTest, FailureResultsCompleteNormally) {
  terminal.onDocument([](LoopbackTerminal& t, const std::string& document) {
    const std::string id = attributeOf(document, "RequestID");
    if (id == "1") {
      t.sendDocument("<ServiceResponse RequestType=\"Login\" RequestID=\"1\" OverallResult=\"Success\"/>");
    } else if (id == "2") {
      t.sendDocument("<CardServiceResponse RequestType=\"CardPayment\" WorkstationID=\"001\" RequestID=\"2\" OverallResult=\"Failure\"/>");
    } else {
      // The RequestID alone is enough to match a response. The missing result and type show up as
      // null and do not fail the request.
      t.sendDocument("<ServiceResponse RequestID=\"3\"/>");
    }
  });
  auto c = client();
  runTask(c->connect());
  EXPECT_EQ(runTask(c->login()).toString(), "OpiResponse(Success,Login,1)");
  // A refused payment returns like any other response and throws nothing, so callers have to look
  // at the result.
  EXPECT_EQ(runTask(c->cardPayment(5)).toString(), "OpiResponse(Failure,CardPayment,2)");
  EXPECT_EQ(runTask(c->logoff()).toString(), "OpiResponse(null,null,3)");
}

// Terminals number their device requests in their own sequence: one that carries the RequestID
// of our waiting request is answered as a device request and never taken as the response.
TEST_F(OpiClientTest, ADeviceRequestInEitherFormNeverCompletesTheWaitingRequest) {
  // The first two requests even carry OverallResult "Success" beside the Login's RequestID, so
  // neither attribute can tell a device request from a response; the element's name has to.
  struct Case {
    const char* name;
    std::string request;  // as the terminal sends it, RequestID 1 like our Login
    // Attribute order counts. The wrapped answer puts OverallResult first; the top-level one
    // repeats the request's attributes in their order and adds it at the end. Prefix, namespace
    // and declared encoding follow the request, and a request without a declaration is answered
    // with the ISO-8859-1 one.
    std::string answer;   // ours, to the byte
  } cases[] = {
      {"wrapped", std::string(kDeclaration) + "<ServiceRequest RequestType=\"Administration\" WorkstationID=\"T1\" RequestID=\"1\">"
                  "<PrivateData><DeviceRequest RequestType=\"Output\" RequestID=\"1\" OverallResult=\"Success\"/></PrivateData></ServiceRequest>",
       std::string(kDeclaration) + "<ServiceResponse OverallResult=\"Success\" RequestType=\"Administration\" WorkstationID=\"T1\" RequestID=\"1\">\n"
                  "  <PrivateData>\n    <DeviceResponse OverallResult=\"Success\"/>\n  </PrivateData>\n</ServiceResponse>\n"},
      {"top-level", std::string(kDeclaration) + "<DeviceRequest RequestType=\"Output\" WorkstationID=\"T1\" RequestID=\"1\" OverallResult=\"Success\">"
                    "<Output OutDeviceTarget=\"CashierDisplay\"><TextLine>Karte bitte</TextLine></Output>"
                    "<Output OutDeviceTarget=\"Printer\"><TextLine>Beleg</TextLine></Output></DeviceRequest>",
       std::string(kDeclaration) + "<DeviceResponse RequestType=\"Output\" WorkstationID=\"T1\" RequestID=\"1\" OverallResult=\"Success\">\n"
                    "  <Output OutDeviceTarget=\"CashierDisplay\" OutResult=\"Success\"/>\n"
                    "  <Output OutDeviceTarget=\"Printer\" OutResult=\"Success\"/>\n</DeviceResponse>\n"},
      {"top-level, default namespace, UTF-8, POPID",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DeviceRequest xmlns=\"http://www.nrf-arts.org/IXRetail/namespace\" "
       "RequestType=\"Output\" WorkstationID=\"K\xC3\xA4sse\" RequestID=\"1\" POPID=\"7\"><Output OutDeviceTarget=\"CashierDisplay\">"
       "<TextLine>5 \xE2\x82\xAC</TextLine></Output></DeviceRequest>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DeviceResponse xmlns=\"http://www.nrf-arts.org/IXRetail/namespace\" "
       "RequestType=\"Output\" WorkstationID=\"K\xC3\xA4sse\" RequestID=\"1\" POPID=\"7\" OverallResult=\"Success\">\n"
       "  <Output OutDeviceTarget=\"CashierDisplay\" OutResult=\"Success\"/>\n</DeviceResponse>\n"},
      {"top-level with a prefix", "<ix:DeviceRequest xmlns:ix=\"http://www.nrf-arts.org/IXRetail/namespace\" RequestType=\"Output\" "
                                  "WorkstationID=\"T1\" RequestID=\"1\"><ix:Output OutDeviceTarget=\"Printer\"/></ix:DeviceRequest>",
       std::string(kDeclaration) + "<ix:DeviceResponse xmlns:ix=\"http://www.nrf-arts.org/IXRetail/namespace\" RequestType=\"Output\" "
                                   "WorkstationID=\"T1\" RequestID=\"1\" OverallResult=\"Success\">\n"
                                   "  <ix:Output OutDeviceTarget=\"Printer\" OutResult=\"Success\"/>\n</ix:DeviceResponse>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A terminal and a client for each case, so the Login has RequestID 1 every time and the
    // document counts start at zero.
    LoopbackTerminal peer;
    LimitedOpiClient cl("127.0.0.1", peer.port(), [this](const std::string& line) { log.push_back(line); });
    runTask(cl.connect());
    auto running = start(cl.login());
    ASSERT_TRUE(waitUntil([&] { return peer.documents().size() == 1; }));
    peer.sendDocument(c.request);
    ASSERT_TRUE(waitUntil([&] { return peer.documents().size() == 2; }));
    EXPECT_EQ(peer.documents()[1], c.answer);
    EXPECT_FALSE(running->done) << "the device request was taken as the Login's answer";
    // "Failure" here, so the final result shows that this document completed the Login and not the
    // device request.
    peer.sendDocument(serviceResponse("Login", "1", "Failure"));
    ASSERT_TRUE(waitUntil([&] { return running->done; }));
    EXPECT_EQ(running->response->toString(), "OpiResponse(Failure,Login,1)");
  }
}

// Nobody at the counter was asked: the shell never confirms anything on the cashier's behalf.
TEST_F(OpiClientTest, AnInputDeviceRequestIsRefusedAndLogged) {
  auto c = client();
  runTask(c->connect());
  terminal.sendDocument("<DeviceRequest RequestType=\"Input\" WorkstationID=\"T1\" RequestID=\"4\">"
                        "<Output OutDeviceTarget=\"CashierDisplay\"><TextLine>Betrag ok?</TextLine></Output>"
                        "<Input InDeviceTarget=\"CashierKeyboard\"/></DeviceRequest>");
  // The same refusal in the wrapped form; the missing WorkstationID does not prevent an answer.
  terminal.sendDocument("<ServiceRequest RequestID=\"5\"><DeviceRequest RequestType=\"Input\"/></ServiceRequest>");
  ASSERT_TRUE(waitUntil([&] { return terminal.documents().size() == 2; }));
  // The refusal covers the whole request: the Output is reported as failed too, and the Input gets
  // no element of its own.
  EXPECT_EQ(terminal.documents()[0],
            std::string(kDeclaration) + "<DeviceResponse RequestType=\"Input\" WorkstationID=\"T1\" RequestID=\"4\" OverallResult=\"Failure\">\n"
            "  <Output OutDeviceTarget=\"CashierDisplay\" OutResult=\"Failure\"/>\n</DeviceResponse>\n");
  // In the wrapped form the failure stands on both levels, the ServiceResponse and the
  // DeviceResponse inside it.
  EXPECT_NE(terminal.documents()[1].find("<ServiceResponse OverallResult=\"Failure\""), std::string::npos) << terminal.documents()[1];
  EXPECT_NE(terminal.documents()[1].find("<DeviceResponse OverallResult=\"Failure\"/>"), std::string::npos);
  EXPECT_TRUE(logged("Geräteanfrage RID=4 verlangt eine Eingabe an der Kasse: abgelehnt."));
  EXPECT_TRUE(logged("Geräteanfrage RID=5 verlangt eine Eingabe an der Kasse: abgelehnt."));
}

// A RequestID of "7&#1;" names a character XML cannot carry: the document is not well-formed and
// is dropped, so it can never come back raw in our answer.
TEST_F(OpiClientTest, ADeviceRequestWithACharacterXmlCannotCarryIsDropped) {
  auto c = client();
  runTask(c->connect());
  terminal.sendDocument("<DeviceRequest RequestType=\"Output\" RequestID=\"7&#1;\"/>");
  // A tab is a character XML allows, so this one is answered. It has to go back as &#9;, because a
  // raw tab in an attribute would be read as a blank.
  terminal.sendDocument("<DeviceRequest RequestType=\"Output\" RequestID=\"8\" WorkstationID=\"a&#9;b\"/>");
  // The second request also serves as the marker: once its answer is there as the first document,
  // the one before it was passed over, with no need to wait for something not to happen.
  ASSERT_TRUE(waitUntil([&] { return terminal.documents().size() == 1; }));
  EXPECT_EQ(terminal.documents()[0],
            std::string(kDeclaration) + "<DeviceResponse RequestType=\"Output\" WorkstationID=\"a&#9;b\" RequestID=\"8\" OverallResult=\"Success\">\n"
            "</DeviceResponse>\n");
  // Column 49 is the ampersand, counted from 1: the text up to the opening quote of RequestID
  // takes 47 characters and the 7 is the 48th.
  EXPECT_TRUE(logged("RX verworfen: kein wohlgeformtes XML (reference to invalid character number in Zeile 1, Spalte 49)"));
}

// A terminal that closes the connection a little after each answer (one request per connection):
// the client sees the close behind the Login's answer and gives every later request a connection
// of its own, so nothing is sent into a connection that is closing.
TEST_F(OpiClientTest, ATerminalThatClosesAfterEachAnswerGetsEachRequestOnANewConnection) {
  terminal.onDocument([](LoopbackTerminal& t, const std::string& document) {
    t.sendDocument(serviceResponse(attributeOf(document, "RequestType"), attributeOf(document, "RequestID")));
    // The terminal is passed as a parameter, not captured: a coroutine keeps its parameters, but
    // captures live in the lambda object, which is gone once this statement ends.
    spawn([](LoopbackTerminal& t) -> asio::awaitable<void> {
      co_await sleepFor(20ms);  // as a terminal in another process closes: not at once
      t.closeConnection();
    }(t));
  });
  auto c = client();
  runTask(c->connect());
  EXPECT_EQ(runTask(c->login()).toString(), "OpiResponse(Success,Login,1)");
  EXPECT_EQ(runTask(c->cardPayment(12.34)).toString(), "OpiResponse(Success,CardPayment,2)");
  EXPECT_EQ(runTask(c->logoff()).toString(), "OpiResponse(Success,Logoff,3)");
  // The test calls connect() once, so the client opened the second and third connections itself,
  // for the payment and the logoff.
  EXPECT_EQ(terminal.connections(), 3);
  EXPECT_EQ(std::count(log.begin(), log.end(), verbunden()), 3);
  runFor(60ms);  // the terminal's last close runs before the terminal goes
}

TEST_F(OpiClientTest, WhatMatchesNoWaitingRequestIsLoggedAndDropped) {
  auto c = client();
  runTask(c->connect());
  auto running = start(c->login());
  ASSERT_TRUE(waitUntil([&] { return terminal.documents().size() == 1; }));
  // The four frames go out in one write, so dropping one must leave the reader exactly at the
  // start of the next.
  terminal.send(LoopbackTerminal::frame("") +                                   // empty document
                LoopbackTerminal::frame("\x01\x02 garbage \xFF") +               // not XML at all
                LoopbackTerminal::frame("<ServiceResponse OverallResult=\"Success\"/>") +  // no RequestID
                LoopbackTerminal::frame(serviceResponse("Login", "99")));         // nobody waits for 99
  // That nothing happens cannot be waited for, so the loop simply runs for a fixed time.
  runFor(50ms);
  EXPECT_FALSE(running->done);
  // The empty document is logged as well, and its line keeps the blank after the colon.
  EXPECT_TRUE(logged("RX: "));
  // The log is UTF-8, so the byte FF appears as C3 BF; the two control characters are not white
  // space and stay.
  EXPECT_TRUE(logged("RX: \x01\x02 garbage \xC3\xBF"));
  EXPECT_EQ(c->pendingCount(), 1u);

  // The results differ so that the test can see which one counted: the first, since it removes the
  // request from the waiting ones.
  terminal.send(LoopbackTerminal::frame(serviceResponse("Login", "1", "Failure")) +
                LoopbackTerminal::frame(serviceResponse("Login", "1")));  // the duplicate is dropped
  ASSERT_TRUE(waitUntil([&] { return running->done; }));
  EXPECT_EQ(running->response->toString(), "OpiResponse(Failure,Login,1)");
  EXPECT_EQ(c->pendingCount(), 0u);
}

TEST_F(OpiClientTest, AnUnansweredRequestTimesOutWithItsRequestId) {
  auto c = client(200ms);
  runTask(c->connect());
  const auto started = Clock::now();
  auto running = start(c->login());
  ASSERT_TRUE(waitUntil([&] { return running->done; }));
  // Just a lower bound; how much later the request ends depends on how busy the machine is.
  EXPECT_GE(Clock::now() - started, 200ms);
  EXPECT_FALSE(running->response);
  EXPECT_EQ(running->failure, "TimeoutException: Timeout auf Antwort für RID=1");
  EXPECT_EQ(c->pendingCount(), 0u);
  // The late response finds nobody waiting.
  terminal.sendDocument(serviceResponse("Login", "1"));
  // The three lines are the connection, the TX of the Login and this late RX, which is logged
  // although it completes nothing.
  ASSERT_TRUE(waitUntil([&] { return log.size() == 3; }));
  EXPECT_EQ(log[2].rfind("RX: ", 0), 0u);
}

TEST_F(OpiClientTest, AFrameAnnouncingMoreThanTheLimitDropsTheConnectionAndFailsTheRequestAtOnce) {
  auto c = client(60s);  // far beyond: the request must not wait for it
  runTask(c->connect());
  auto running = start(c->login());
  ASSERT_TRUE(waitUntil([&] { return terminal.documents().size() == 1; }));
  // The size is given because the literal begins with a zero byte, where a plain C string would
  // end. 00 10 00 01 is 16 × 65536 + 1 = 1048577, one byte over the limit, so the smallest length
  // that is refused.
  terminal.send(std::string("\x00\x10\x00\x01", 4) + "<ServiceResponse RequestID=\"1\"");
  ASSERT_TRUE(waitUntil([&] { return terminal.peerClosed(); }));
  EXPECT_TRUE(logged("Socket-Fehler: Rahmenlänge 1048577 B über der Grenze von 1048576 B – Verbindung getrennt."));
  EXPECT_FALSE(c->isConnected());
  ASSERT_TRUE(waitUntil([&] { return running->done; }));
  // The same reason as in the log, with the RequestID added, so that the caller can tell which
  // request was lost.
  EXPECT_EQ(running->failure,
            "SocketException: Verbindung getrennt: Rahmenlänge 1048577 B über der Grenze von 1048576 B (RID=1)");
  EXPECT_EQ(c->pendingCount(), 0u);
  // Later requests fail at once too: nothing could answer them.
  EXPECT_THROW(runTask(c->logoff()), app::OpiConnectionLost);
}

TEST_F(OpiClientTest, ALargeDocumentBelowTheLimitArrivesWhole) {
  auto c = client();
  runTask(c->connect());
  auto running = start(c->login());
  ASSERT_TRUE(waitUntil([&] { return terminal.documents().size() == 1; }));
  // 204800 characters, about a fifth of the limit, so the response has to be gathered over many
  // reads.
  const std::string receipt(200 * 1024, 'x');
  terminal.sendDocument("<ServiceResponse RequestType=\"Login\" RequestID=\"1\" OverallResult=\"Success\"><PrivateData>" +
                        receipt + "</PrivateData></ServiceResponse>");
  ASSERT_TRUE(waitUntil([&] { return running->done; }));
  EXPECT_EQ(running->response->toString(), "OpiResponse(Success,Login,1)");
}

TEST_F(OpiClientTest, AConnectionThatEndsFailsTheWaitingRequestAtOnceAndLaterOnesToo) {
  // An orderly end and a reset reach the client as different socket errors; this pins down the log
  // line, the failure of the waiting request and that of a later one for both.
  struct Case {
    const char* name;
    bool reset;
    const char* logLine;
    const char* failure;
    const char* later;
  } cases[] = {
      {"closed mid-frame", false, "Verbindung beendet.", "SocketException: Verbindung beendet. (RID=1)",
       "SocketException: Verbindung beendet. (RID=2)"},
      {"reset", true, "Socket-Fehler: Connection reset by peer", "SocketException: Connection reset by peer (RID=1)",
       "SocketException: Connection reset by peer (RID=2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    LoopbackTerminal peer;
    auto cl = std::make_unique<LimitedOpiClient>("127.0.0.1", peer.port(),
                                                 [this](const std::string& line) { log.push_back(line); }, nullptr, 60s);
    runTask(cl->connect());
    auto running = start(cl->cardPayment(1));
    // The terminal has to have read the request before it closes: on Linux, closing a socket with
    // unread bytes sends a reset, and the first case would turn into the second.
    ASSERT_TRUE(waitUntil([&] { return peer.documents().size() == 1; }));
    // 20 bytes are the length and the first 16 bytes of the document, so the client is in the
    // middle of a frame when the connection ends.
    peer.send(LoopbackTerminal::frame(serviceResponse("CardPayment", "1")).substr(0, 20));
    // Lets the client take in the partial frame before the end of the connection arrives.
    runFor(20ms);
    c.reset ? peer.abortConnection() : peer.closeConnection();
    ASSERT_TRUE(waitUntil([&] { return running->done; }));
    EXPECT_EQ(running->failure, c.failure);
    EXPECT_TRUE(logged(c.logLine));
    EXPECT_EQ(cl->pendingCount(), 0u);
    try {
      // The client remembers why the connection ended: the next request takes RequestID 2 and
      // fails with the same reason instead of waiting out its 60 seconds.
      runTask(cl->logoff());
      FAIL() << "answered";
    } catch (const app::OpiConnectionLost& e) {
      EXPECT_STREQ(e.what(), c.later);
    }
  }
}

TEST_F(OpiClientTest, ARefusedConnectionFailsConnectWithTheAddress) {
  std::uint16_t closedPort;
  {
    // Binding to port 0 finds a free port, and leaving the block closes the acceptor, so the port
    // is known and nobody listens on it.
    asio::ip::tcp::acceptor probe(loop(), {asio::ip::address_v4::loopback(), 0});
    closedPort = probe.local_endpoint().port();
  }
  // The plain OpiClient is enough here, as no request is sent that would need a limit.
  OpiClient c("127.0.0.1", closedPort, [this](const std::string& line) { log.push_back(line); }, nullptr);
  try {
    runTask(c.connect());
    FAIL() << "connected";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "SocketException: Connection refused, address = 127.0.0.1, port = " + std::to_string(closedPort));
  }
  // A failed connect is reported through the exception alone; logging it is left to the caller.
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(c.isConnected());
}

TEST_F(OpiClientTest, SendingWithoutAConnectionIsLoggedAndTimesOut) {
  // Short, because the request does wait for its whole limit: never having been connected is
  // treated differently from a lost connection, which fails requests at once.
  auto c = client(100ms);
  try {
    runTask(c->login());
    FAIL() << "answered";
  } catch (const TimeoutError& e) {
    EXPECT_STREQ(e.what(), "TimeoutException: Timeout auf Antwort für RID=1");
  }
  // The whole log is compared: the unsent document leaves no TX line of its own, just this error.
  EXPECT_EQ(log, std::vector<std::string>{"TX FEHLER: Kein Socket vorhanden."});
}

TEST_F(OpiClientTest, ConnectingAgainClosesTheOldConnectionAndTheCounterGoesOn) {
  terminal.onDocument(answerEverything);
  auto c = client();
  runTask(c->connect());
  EXPECT_EQ(runTask(c->login()).requestId, "1");
  runTask(c->connect());
  EXPECT_EQ(terminal.connections(), 2);
  // RequestIDs go on across connections, so a number used on the old connection is not given out
  // again on the new one.
  EXPECT_EQ(runTask(c->login()).requestId, "2");
  EXPECT_EQ(std::count(log.begin(), log.end(), verbunden()), 2);
  EXPECT_FALSE(logged("Verbindung beendet.")) << "our own close is not the terminal's";
}

}  // namespace
}  // namespace vz::testing
