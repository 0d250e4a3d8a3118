// The OPI terminal simulator: its own codec, its command line, and the shell's client paying
// against it (device requests included), as an integrator would try it.
#include "app/services/opi/opi_client.hpp"
#include "tests/payments/limited_opi_client.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tools/opi_terminal_simulator/terminal_simulator.hpp"

#include <asio/co_spawn.hpp>
#include <gtest/gtest.h>

namespace vz::testing {
namespace {

using namespace std::chrono_literals;
using namespace vz::opisim;

// Copies the bytes as they are, without converting the encoding, so expected wire bytes can be
// written as literals.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(OpiSimulatorCodec, FramesAreCutWhereverTheBytesSplit) {
  const Bytes first = frameDocument("<a RequestID=\"1\"/>");
  // An empty document is a frame too: a length of zero and nothing after it.
  const Bytes second = frameDocument("");
  Bytes stream = first;
  stream.insert(stream.end(), second.begin(), second.end());
  // Covers every cut, including those inside a length prefix and the two where one half is empty.
  // Each cut gets a new reader, so no state carries over.
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    FrameReader reader(1024);
    auto documents = reader.feed(std::span(stream.data(), split));
    auto rest = reader.feed(std::span(stream.data() + split, stream.size() - split));
    documents.insert(documents.end(), rest.begin(), rest.end());
    // Stops here on a wrong count, because both documents are read by index next, and names the
    // cut that failed.
    ASSERT_EQ(documents.size(), 2u) << split;
    EXPECT_EQ(documents[0], bytesOf("<a RequestID=\"1\"/>"));
    // The empty document has to be delivered as one and not skipped.
    EXPECT_TRUE(documents[1].empty());
  }
  FrameReader reader(10);
  // The limit is 10 and the prefix announces 11, one too many. The reader must break on the prefix
  // alone, without waiting for a body. The size 4 is given because the literal contains null
  // bytes, at which a plain conversion would stop.
  EXPECT_TRUE(reader.feed(bytesOf(std::string("\x00\x00\x00\x0B", 4))).empty());
  EXPECT_TRUE(reader.broken());
  EXPECT_EQ(reader.announcedLength(), 11u);
}

TEST(OpiSimulatorCodec, TextsAreISO88591OnTheWire) {
  // The prefix counts bytes on the wire, not in the source: "Händler" has 8 bytes in UTF-8 but 7
  // in ISO-8859-1, so the frame is 4 + 7 = 11 bytes long.
  EXPECT_EQ(frameDocument("Händler"), bytesOf(std::string("\x00\x00\x00\x07H\xE4ndler", 11)));
  // ISO-8859-1 has no euro sign. Its three UTF-8 bytes become a single question mark instead of an
  // error.
  EXPECT_EQ(utf8ToLatin1("5 \xE2\x82\xAC"), bytesOf("5 ?"));
  EXPECT_EQ(latin1ToUtf8(bytesOf("Gr\xFC\xDF")), "Grüß");
}

TEST(OpiSimulatorCodec, StartTagsAttributesAndTexts) {
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!-- note -->\n"
      "<CardServiceRequest RequestType=\"CardPayment\" WorkstationID='001' RequestID=\"2\">\n"
      "  <POSdata><POSTimeStamp>2024-03-03T14:05:09.123</POSTimeStamp></POSdata>\n"
      "  <TotalAmount>12.34</TotalAmount>\n  <Empty/>\n</CardServiceRequest>\n";
  auto root = rootElement(document);
  // The declaration and the comment before the root are passed over. Single and double quotes
  // around attribute values both work.
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "CardServiceRequest");
  EXPECT_EQ(root->attribute("WorkstationID"), "001");
  EXPECT_EQ(root->attribute("RequestID"), "2");
  // A missing attribute gives no value rather than an empty one, and so does the text of the
  // self-closing element below.
  EXPECT_EQ(root->attribute("OverallResult"), std::nullopt);
  EXPECT_EQ(elementText(document, "TotalAmount"), "12.34");
  EXPECT_EQ(elementText(document, "Empty"), std::nullopt);
  EXPECT_TRUE(findElement(document, "POSdata"));
  // The root, POSdata, POSTimeStamp, TotalAmount and Empty. End tags, the declaration and the
  // comment don't count.
  EXPECT_EQ(startTags(document).size(), 5u);
  EXPECT_FALSE(rootElement("garbage"));
  EXPECT_FALSE(rootElement(""));
  // The open quote makes the closing bracket part of the value, so the tag never ends and there is
  // no root.
  EXPECT_FALSE(rootElement("<a b=\"unterminated>"));
}

TEST(OpiSimulatorCodec, AnswerStylesAreOtherLegalFormsOfTheSameDocument) {
  // The text inside T looks like an attribute but isn't one. It must come through each style
  // unchanged, as must the declaration.
  const std::string plain =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<R RequestID=\"2\" OverallResult=\"Success\"><T>a=\"b\"</T><E/></R>\n";
  EXPECT_EQ(styled(plain, AnswerStyle::plain), plain);
  EXPECT_EQ(styled(plain, AnswerStyle::single),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<R RequestID='2' OverallResult='Success'><T>a=\"b\"</T><E/></R>\n");
  EXPECT_EQ(styled(plain, AnswerStyle::spaced),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<R RequestID = \"2\" OverallResult = \"Success\"><T>a=\"b\"</T><E/></R>\n");
  // The last character of each value becomes a reference: "2" is character 50, and the final "s"
  // of "Success" is 115. A parser reads the same values, a plain text search does not find them.
  EXPECT_EQ(styled(plain, AnswerStyle::entity),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<R RequestID=\"&#50;\" OverallResult=\"Succes&#115;\"><T>a=\"b\"</T><E/></R>\n");
}

TEST(OpiSimulatorCommandLine, OptionsAndMistakes) {
  const auto line = parseCommandLine({"--port", "0", "--result", "Failure", "--device-requests", "--silent", "Login",
                                      "--silent", "Logoff", "--delay", "250", "--once"});
  EXPECT_EQ(line.port, 0);
  EXPECT_EQ(line.terminal.paymentResult, "Failure");
  EXPECT_TRUE(line.terminal.deviceRequests);
  // A repeated option adds to the set and does not replace the earlier value.
  EXPECT_EQ(line.terminal.silentFor, (std::set<std::string>{"Login", "Logoff"}));
  EXPECT_EQ(line.terminal.delay, 250ms);
  EXPECT_TRUE(line.once);
  EXPECT_EQ(parseCommandLine({}).port, 20002);
  const auto abort = parseCommandLine({"--payment-delay", "2.5", "--style", "entity"});
  // This delay is given in seconds and may have a fraction, so 2.5 means 2500 ms. The plain delay
  // above is in milliseconds.
  EXPECT_EQ(abort.terminal.paymentDelay, 2500ms);
  EXPECT_EQ(abort.terminal.style, AnswerStyle::entity);
  EXPECT_EQ(parseCommandLine({"--style", "single"}).terminal.style, AnswerStyle::single);
  EXPECT_EQ(parseCommandLine({"--style", "spaced"}).terminal.style, AnswerStyle::spaced);
  // A port beyond 65535, a missing value, an unknown option, negative delays, a unit after the
  // number, an unknown style, an empty result, and one with a quote that would end the attribute
  // it is written into.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--port", "70000"}, {"--port"}, {"--frob"}, {"--delay", "-1"},
                                             {"--result", "Suc\"cess"}, {"--login-result", ""},
                                             {"--style", "fancy"}, {"--payment-delay", "-1"}, {"--payment-delay", "1s"}}) {
    EXPECT_THROW(parseCommandLine(bad), UsageError) << bad[0];
  }
}

// Unlike a session, these tests take each step of a payment themselves, so they see what the
// client returns or throws for every request.
class SimulatorPayment : public ::testing::Test {
 protected:
  void start(TerminalOptions options) {
    server = std::make_unique<TerminalServer>("127.0.0.1", 0, options, [this](const std::string& line) { output.push_back(line); });
    asio::co_spawn(loop(), server->serve(true), [this](std::exception_ptr) { served = true; });
  }
  void TearDown() override {
    // Stopping first lets the coroutine end while the members its callbacks write to still exist.
    if (server) server->stop();
    waitUntil([&] { return served; }, 1s);
  }
  // Needs a running simulator, as it asks the server for its port.
  std::unique_ptr<LimitedOpiClient> client(Duration timeout = LimitedOpiClient::kLimit) {
    return std::make_unique<LimitedOpiClient>("127.0.0.1", server->port(),
                                              [this](const std::string& line) { log.push_back(line); }, nullptr, timeout);
  }
  bool printed(const std::string& line) const { return std::find(output.begin(), output.end(), line) != output.end(); }

  std::unique_ptr<TerminalServer> server;
  bool served = false;
  std::vector<std::string> output;
  std::vector<std::string> log;
};

TEST_F(SimulatorPayment, APaymentWithDeviceRequestsIsAnsweredAndPrintedDecoded) {
  TerminalOptions options;
  options.deviceRequests = true;
  start(options);
  auto c = client();
  // The order matters for the ids expected below: the client counts its requests, starting with 1
  // for the Login.
  runTask(c->connect());
  EXPECT_EQ(runTask(c->login()).toString(), "OpiResponse(Success,Login,1)");
  EXPECT_EQ(runTask(c->cardPayment(12.34)).toString(), "OpiResponse(Success,CardPayment,2)");
  EXPECT_EQ(runTask(c->logoff()).toString(), "OpiResponse(Success,Logoff,3)");
  runTask(c->close());
  // Closing the client's connection ends the serving, and after that the output is complete and
  // can be searched.
  ASSERT_TRUE(waitUntil([&] { return served; }));

  EXPECT_TRUE(std::any_of(output.begin(), output.end(), [](const std::string& l) {
    return l.rfind("<- CardServiceRequest RequestType=CardPayment RequestID=2 WorkstationID=001 (", 0) == 0;
  }));
  EXPECT_TRUE(printed("     <TotalAmount>12.34</TotalAmount>"));
  EXPECT_TRUE(printed("   device request 101 answered: Success"));
  EXPECT_TRUE(printed("   device request 102 answered: Success"));
  // The umlaut travels as one ISO-8859-1 byte and is printed as UTF-8, so the output shows decoded
  // text and not the wire bytes.
  EXPECT_TRUE(printed("           <TextLine>Händlerbeleg</TextLine>"));
  EXPECT_TRUE(printed("connection closed by the point of sale"));
  EXPECT_FALSE(std::any_of(output.begin(), output.end(), [](const std::string& l) { return l.rfind("!!", 0) == 0; }))
      << "the client's documents pass the simulator's checks";
  // Our client saw both device requests and answered them with the terminal's ids.
  const auto answers = std::count_if(log.begin(), log.end(), [](const std::string& l) {
    // The prefix stops inside the id, after "10", so it matches the answers to both 101 and 102.
    return l.rfind("TX: <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?> <ServiceResponse OverallResult=\"Success\" "
                   "RequestType=\"Administration\" WorkstationID=\"001\" RequestID=\"10", 0) == 0;
  });
  EXPECT_EQ(answers, 2);
}

TEST_F(SimulatorPayment, ChosenResultsAndSilence) {
  TerminalOptions options;
  options.paymentResult = "Failure";
  options.silentFor = {"Logoff"};
  start(options);
  // A short limit, because the silent Logoff makes the client wait it out in full.
  auto c = client(300ms);
  runTask(c->connect());
  runTask(c->login());
  EXPECT_EQ(runTask(c->cardPayment(1)).overallResult, "Failure");
  // The client throws on a missing answer. Whether that matters after a decided payment is left to
  // its caller.
  EXPECT_THROW(runTask(c->logoff()), TimeoutError);
  EXPECT_TRUE(printed("   (staying silent on Logoff)"));
}

}  // namespace
}  // namespace vz::testing
