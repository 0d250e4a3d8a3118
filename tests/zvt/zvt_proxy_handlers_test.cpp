// "zvt_proxy_configuration" and "zvt_proxy_status" through the bridge's contract, and the page
// events the proxy raises, compared to the character.
#include "app/services/js_handlers/zvt_proxy_configuration_handler.hpp"
#include "app/services/js_handlers/zvt_proxy_status_handler.hpp"
#include "engine/debug_log.hpp"
#include "tests/fakes/fake_browser.hpp"
#include "tests/zvt/zvt_test_support.hpp"

#include <gtest/gtest.h>

namespace vz::testing {
namespace {

using app::ZvtProxyConfigurationHandler;

const std::string kOrigin = "https://app.vavederezo.example";

// The indentation and line breaks are part of the expected value because scripts are compared
// whole. The detail is inserted as given, so callers must pass text that is already escaped for
// JavaScript.
std::string eventScript(const std::string& name, const std::string& detail) {
  return "            window.dispatchEvent(new CustomEvent(\"" + name + "\", {\n"
         "              detail: {" + detail + "}\n"
         "            }));\n"
         "          ";
}

// Binding to port 0 lets the system pick an unused port. The probe closes on return, which frees
// the number for the server under test.
std::uint16_t freePort() {
  asio::ip::tcp::acceptor probe(loop(), {asio::ip::address_v4::any(), 0});
  return probe.local_endpoint().port();
}

// Drives both handlers through a fake browser controller. The active server is global to the
// process, so the fixture clears it before and after each test; otherwise one test's server would
// show up in the next one's status.
class ProxyHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    zvt::ZvtServer::setActive(nullptr);
    controller = std::make_shared<FakeBrowserController>();
    ZvtProxyConfigurationHandler::registerOn(controller);
    app::ZvtProxyStatusHandler::registerOn(controller);
    // The sink captures this fixture, so TearDown has to replace it before console is destroyed.
    setDebugLogSink([this](std::string_view line) { console.emplace_back(line); });
  }
  void TearDown() override {
    // Stopping comes before the active pointer is cleared, since that pointer is how the fixture
    // reaches the server. The short run at the end lets the loop finish work still queued.
    if (auto active = zvt::ZvtServer::active()) runTask(active->stop());
    zvt::ZvtServer::setActive(nullptr);
    setDebugLogSink({});
    runFor(20ms);
  }

  BridgeOutcome call(const std::string& name, const std::string& args) {
    return runTask(controller->call(name, args, kOrigin));
  }
  BridgeOutcome configure(std::uint16_t port) {
    return call("zvt_proxy_configuration", "[{\"port\": " + std::to_string(port) + "}]");
  }
  // Matches a whole script, not a fragment, so a single differing space makes it fail.
  bool evaluated(const std::string& script) const {
    const auto& s = controller->evaluatedScripts;
    return std::find(s.begin(), s.end(), script) != s.end();
  }
  bool waitForScript(const std::string& script) {
    return waitUntil([&] { return evaluated(script); });
  }

  LogFolder logFolder;
  FakePaymentApp paymentApp;
  std::shared_ptr<FakeBrowserController> controller;
  std::vector<std::string> console;
};

// The missing server is reported inside the JSON as 404; the bridge call itself still succeeds.
TEST_F(ProxyHandlers, StatusBeforeAnyConfigurationIsNotFound) {
  const auto reply = call("zvt_proxy_status", "[]");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, R"({"status":404,"isRunning":false,"port":0})");
}

TEST_F(ProxyHandlers, ConfigurationStartsTheServerAndStatusReportsIt) {
  const auto port = freePort();
  const auto reply = configure(port);
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.json, R"({"status":200})");
  EXPECT_EQ(call("zvt_proxy_status", "[]").json,
            R"({"status":200,"isRunning":true,"port":)" + std::to_string(port) + "}");
  EXPECT_NE(std::find(console.begin(), console.end(), "Start ZVT Server " + std::to_string(port)), console.end());
  EXPECT_TRUE(evaluated(eventScript("zvtLogEvent", "message: 'ZVT TCP Listener gestartet auf 0.0.0.0:" +
                                                       std::to_string(port) + "'")));
}

TEST_F(ProxyHandlers, ConfiguringTheSamePortAgainReplacesTheServerAndItsCounters) {
  const auto port = freePort();
  ASSERT_TRUE(configure(port).ok);
  // Holding the first server keeps it alive after the replacement, so that its listening state can
  // still be queried.
  auto first = zvt::ZvtServer::active();
  {
    FakeRegister reg(port);
    reg.sendRaw("06 01 07 04 00 00 00 00 12 50");
    // Reads the fourteen frames of the payment exchange, so the sale is over before the server is
    // replaced. The same count is read after the other amount commands below.
    for (int i = 0; i < 14; ++i) ASSERT_TRUE(reg.next().has_value());
  }
  ASSERT_TRUE(configure(port).ok);
  EXPECT_NE(zvt::ZvtServer::active(), first);
  EXPECT_FALSE(first->isListening());
  EXPECT_TRUE(zvt::ZvtServer::active()->isListening());
  EXPECT_TRUE(evaluated(eventScript("zvtLogEvent", "message: 'Listener gestoppt.'")));

  FakeRegister reg(port);
  reg.sendRaw("06 01 07 04 00 00 00 00 10 00");
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(reg.next().has_value());
  const auto sales = paymentApp.payments();
  ASSERT_EQ(sales.size(), 2u);
  // Both sales are called ZVT_1 because the second ran on a new server whose counter started
  // again; a counter carried over would have given the second sale another number.
  EXPECT_EQ(sales[0].arguments["clientTransactionId"], "ZVT_1");
  EXPECT_EQ(sales[1].arguments["clientTransactionId"], "ZVT_1");
}

// The holder keeps the port bound for the whole test. A failed bind still leaves a configured
// server behind, so the status is 200 with isRunning false and the port, unlike the 404 before any
// configuration.
TEST_F(ProxyHandlers, PortHeldByAnotherProgramStillRepliesOkAndReportsNotRunning) {
  asio::ip::tcp::acceptor holder(loop(), {asio::ip::address_v4::any(), 0});
  const auto port = holder.local_endpoint().port();
  const auto reply = configure(port);
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, R"({"status":200})");
  const std::string start =
      "            window.dispatchEvent(new CustomEvent(\"zvtLogEvent\", {\n"
      "              detail: {message: 'Konnte nicht binden: ";
  // Only the beginning is compared, because the reason for the failed bind follows it.
  EXPECT_TRUE(std::any_of(controller->evaluatedScripts.begin(), controller->evaluatedScripts.end(),
                          [&](const std::string& s) { return s.rfind(start, 0) == 0; }));
  EXPECT_EQ(call("zvt_proxy_status", "[]").json,
            R"({"status":200,"isRunning":false,"port":)" + std::to_string(port) + "}");
}

// A string, a fraction, a missing key, an empty list and a bare number all give the same error.
// The port must be checked before the old server is touched: the same instance has to remain
// active and listening afterwards.
TEST_F(ProxyHandlers, PortThatIsNotAnIntegerFailsTheCallAndKeepsTheServer) {
  const auto port = freePort();
  ASSERT_TRUE(configure(port).ok);
  auto running = zvt::ZvtServer::active();
  for (const char* args : {R"([{"port": "20007"}])", R"([{"port": 20007.5}])", R"([{}])", R"([])", R"([20007])"}) {
    const auto reply = call("zvt_proxy_configuration", args);
    EXPECT_FALSE(reply.ok) << args;
    EXPECT_EQ(reply.error, "Invalid argument (port): must be an integer") << args;
  }
  EXPECT_EQ(zvt::ZvtServer::active(), running);
  EXPECT_TRUE(running->isListening());
}

// Sums reach the page in major units: 1250 becomes 12.5 and a refund of 1 becomes 0.01. The
// reversal command has no amount field, yet its event carries 10.0, the value of the preceding
// sale of 1000.
TEST_F(ProxyHandlers, PaymentAndReversalEventsCarryTheirNumbers) {
  const auto port = freePort();
  ASSERT_TRUE(configure(port).ok);
  FakeRegister reg(port);
  reg.sendRaw("06 01 07 04 00 00 00 00 12 50");
  ASSERT_TRUE(waitForScript(eventScript("zvtPaymentEvent", "sum: 12.5")));
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(reg.next().has_value());

  reg.sendRaw("06 31 07 04 00 00 00 00 00 01");
  EXPECT_TRUE(waitForScript(eventScript("zvtRefundEvent", "sum: 0.01")));
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(reg.next().has_value());

  // The answer has to be queued before the sale is sent, since it applies to the next request.
  paymentApp.answerNext(FakePaymentApp::approvedQuery(1000));
  reg.sendRaw("06 01 07 04 00 00 00 00 10 00");
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(reg.next().has_value());
  reg.sendRaw("06 30 06 00 00 00 87 00 12");
  EXPECT_TRUE(waitForScript(eventScript("zvtReversalEvent", "sum: 10.0, receipt: 12")));
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(reg.next().has_value());
  // Without a receipt field the event reports receipt 0 and still carries the sum.
  reg.sendRaw("06 30 00");
  EXPECT_TRUE(waitForScript(eventScript("zvtReversalEvent", "sum: 10.0, receipt: 0")));
}

TEST_F(ProxyHandlers, LogLineWithQuoteAndLineBreakArrivesIntact) {
  const auto port = freePort();
  ASSERT_TRUE(configure(port).ok);
  // Decoded, the message holds a single quote, a line feed and a backslash. In the page script
  // each must arrive as a two-character escape, or the quoted string would end early or break
  // across lines.
  paymentApp.answerNext("status=fail&message=O%27Brien%0Awar%20hier%20%5C");
  FakeRegister reg(port);
  reg.sendRaw("06 01 07 04 00 00 00 00 12 50");
  EXPECT_TRUE(waitForScript(
      "            window.dispatchEvent(new CustomEvent(\"zvtLogEvent\", {\n"
      "              detail: {message: 'Zahlung fehlgeschlagen: VivaPaymentFailure(143): O\\'Brien\\nwar hier \\\\'}\n"
      "            }));\n"
      "          "));
}

TEST_F(ProxyHandlers, HandlerDoesNotKeepTheBrowserAlive) {
  const auto port = freePort();
  ASSERT_TRUE(configure(port).ok);
  std::weak_ptr<FakeBrowserController> weak = controller;
  // This must release the last strong reference: if a handler or the running server held one, the
  // weak pointer would not expire. The registration afterwards shows that the server still answers
  // once the browser is gone.
  controller.reset();
  EXPECT_TRUE(weak.expired());
  FakeRegister reg(port);
  reg.sendRaw("06 00 00");
  reg.expect({"80 00 00", "06 0F 07 19 00 29 00 61 18 04"});
}

TEST(ZvtPageEventText, StringsAreEscapedForSingleQuotes) {
  struct Case {
    // A std::string rather than a char pointer, because the NUL row needs its explicit length of 5
    // to keep the x after the zero byte.
    std::string text;
    std::string literal;
  } cases[] = {
      {"O'Brien", "O\\'Brien"},
      {"a\\b", "a\\\\b"},
      {"line\nnext\r", "line\\nnext\\r"},
      {"tab\there", "tab\\u0009here"},
      {std::string("nul\0x", 5), "nul\\u0000x"},
      {"\x7f", "\\u007f"},
      {"\xc2\x85", "\\u0085"},
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029"},
      {"Präfix – \"zitiert\"", "Präfix – \"zitiert\""},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(ZvtProxyConfigurationHandler::_jsSingleQuoted(c.text), c.literal);
}

// The shortest digits that read back to the same double are used, so 0.1 + 0.2 shows its full
// tail. Whole numbers gain .0, and 1e21 is written out without an exponent.
TEST(ZvtPageEventText, NumbersAreShortestWithADigitAfterThePoint) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{12.5, "12.5"}, {10.0, "10.0"}, {0.01, "0.01"}, {1.23, "1.23"}, {0.1 + 0.2, "0.30000000000000004"},
               {-2.5, "-2.5"}, {0.0, "0.0"},   {1e21, "1000000000000000000000.0"}};
  for (const auto& c : cases) EXPECT_EQ(ZvtProxyConfigurationHandler::_jsNumber(c.value), c.text);
}

}  // namespace
}  // namespace vz::testing
