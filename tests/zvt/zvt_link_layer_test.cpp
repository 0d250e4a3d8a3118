// The link layer against a real server on loopback: framing both ways, acknowledgements, the
// one-frame-at-a-time queue, segments, the bound on the receive buffer and the traffic log.
#include "tests/zvt/zvt_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

namespace vz::testing {
namespace {

// Plays a payment register against a running server over a loopback socket and checks two records:
// the units the register reads back and the log lines the server's callback collects. The base
// fixture starts the server and owns the registers; a register acknowledges the terminal's APDUs
// by itself until a test calls setAutoAck(false), which must come before the command whose answers
// are to stay unacknowledged. Log lines are kept in the order they were written, so comparing
// indices proves an order of events. That a line is absent is checked after some later event has
// been awaited, since an earlier look could pass merely because the server had not run yet.
class LinkLayer : public ZvtServerTest {
 protected:
  // A register that does not acknowledge on its own has sent "send totals" and acknowledged the
  // completion: our status information after it now waits for its acknowledgement.
  FakeRegister& totalsAwaitingTheAckOfItsStatusInformation() {
    auto& reg = connect();
    reg.setAutoAck(false);
    reg.sendRaw("06 10 00");
    reg.expect({"80 00 00", "06 0F 00"});
    // This releases the completion. The 04 0F frame that comes next is left unanswered, which is
    // the state the callers need.
    reg.sendRaw("80 00 00");
    reg.expect({"04 0F 02 27 00"});
    return reg;
  }
};

TEST_F(LinkLayer, StxFrameIsAcknowledgedAtOnceAndAnsweredFramed) {
  auto& reg = connect();
  // The check byte is the XOR of length and APDU: 00^03^06^00^00 = 05. The argument 1 announces
  // one single-byte reply; without it the register would join the 06 to the frame behind it and
  // read an APDU 06 02 00.
  reg.sendRaw("02 00 03 06 00 00 05", 1);
  const auto units = reg.expect({"06", "80 00 00", "06 0F 07 19 00 29 00 61 18 04"});
  ASSERT_EQ(units.size(), 3u);
  EXPECT_TRUE(units[0].linkReply);
  EXPECT_EQ(hexText(units[1].wire), "02 00 03 80 00 00 83");
  // The length 00 0A counts the ten APDU bytes, without the check byte. XOR over length and APDU
  // gives 49.
  EXPECT_EQ(hexText(units[2].wire), "02 00 0A 06 0F 07 19 00 29 00 61 18 04 49");
  // lastSend still holds the time of the command, because the automatic acknowledgements do not go
  // through write().
  EXPECT_GE(millisSince(reg.lastSend, units[2].at), 200.0);

  // The last line of the dialogue is awaited first, so the lines before it must already be in the
  // log when the loop looks for them.
  ASSERT_TRUE(waitForLog("ASCII-ACK (0x06) vom Client empfangen."));
  const std::vector<std::string> dialogue = {
      "Empfangen (7 B): 02 00 03 06 00 00 05",
      "ACK gesendet (STX-Frame).",
      "Beginne Payload-Verarbeitung: framed=true, declaredLen=null, dataLen=0, payload=06 00 00",
      "ZVT Command: 06 00 (Registration) – STX-Frame (Daten: 0 B).",
      "Aktion: Registration angefragt.",
      "Completion (06 0F) gesendet mit StatusByte 0x00 und TerminalID 611804 und ServiceByte 0x3C.",
      "Empfangen (1 B): 06",
      "ASCII-ACK (0x06) vom Client empfangen.",
  };
  long at = 0;
  for (const auto& line : dialogue) {
    // Each search starts where the previous line was found, so the lines must come in this order,
    // though others may stand between them. The assertion stops the test before a -1 could be
    // turned into a huge start index.
    at = logIndex(line, std::size_t(at));
    ASSERT_GE(at, 0) << line;
  }
}

TEST_F(LinkLayer, WrongCheckByteIsAnsweredWithNakAndNotHandled) {
  auto& reg = connect();
  reg.sendRaw("02 00 03 06 00 00 07", 1);
  reg.expect({"15"});
  EXPECT_TRUE(waitForLog("LRC falsch (empf=07, soll=05) – sende NAK."));
  reg.expectSilence(300ms);
  // Looked up after the silence, so that a command handled late would show here too.
  EXPECT_EQ(logIndex("Aktion: Registration angefragt."), -1);
}

TEST_F(LinkLayer, TwoApdusInOneSegmentAreHandledInOrder) {
  // The app keeps the payment open, so the dialogue rests at the intermediate status 04 FF and no
  // receipt follows.
  app.holdNext();
  auto& reg = connect();
  // The length byte alone separates the two: 06 02 00 ends after three bytes, and 06 01 07 takes
  // the seven bytes behind it, 13 in all.
  reg.sendRaw("06 02 00 06 01 07 04 00 00 00 00 12 50");
  reg.expect({"80 00 00", "80 00 00", "04 FF 01 0F"});
  EXPECT_TRUE(hasLog("Empfangen (13 B): 06 02 00 06 01 07 04 00 00 00 00 12 50"));
  const long logOff = logIndex("Aktion: Log-Off.");
  const long payment = logIndex("Aktion: Zahlung – Betrag: EUR 12,50");
  ASSERT_GE(logOff, 0);
  EXPECT_GT(payment, logOff);
}

TEST_F(LinkLayer, CommandRightAfterOurAcknowledgementIsNotTakenForAnAck) {
  app.holdNext();
  auto& reg = connect();
  reg.sendRaw("06 02 00");
  reg.expect({"80 00 00"});
  // Within the 50 ms pause that follows our 80 00 00.
  reg.sendRaw("06 01 07 04 00 00 00 00 12 50");
  ASSERT_TRUE(waitForLog("Aktion: Zahlung – Betrag: EUR 12,50"));
  // The payment begins with 06, the same value as the single-byte acknowledgement. Its action has
  // been logged by now, so the server has already decided how to read that byte.
  EXPECT_EQ(logIndex("ASCII-ACK (0x06) vom Client empfangen."), -1);
  reg.expect({"80 00 00", "04 FF 01 0F"});
}

TEST_F(LinkLayer, ApduSplitOverTwoSegmentsIsHandledOnceWhenComplete) {
  app.holdNext();
  auto& reg = connect();
  reg.sendRaw("06 01 07 04 00");
  ASSERT_TRUE(waitForLog("Empfangen (5 B): 06 01 07 04 00"));
  // Gives the server time to start on the half unit by mistake; without this pause the count of
  // zero would prove little.
  runFor(30ms);
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                          [](const std::string& l) { return l.rfind("Beginne Payload", 0) == 0; }),
            0);
  reg.sendRaw("00 00 00 12 50");
  ASSERT_TRUE(waitForLog("Aktion: Zahlung – Betrag: EUR 12,50"));
  // The total is the three header bytes plus the declared seven, which equals the buffer size:
  // nothing is left over from the two halves.
  EXPECT_TRUE(hasLog("Payload vorbereitet (Len-Präfix): 06 01 07 04 00 00 00 00 12 50 "
                     "(declared=7, headerLen=3, total=10, bufferSize=10)"));
  EXPECT_TRUE(hasLog("ZVT Command: 06 01 (Payment) – Length-Prefix (Daten: 7 B, erwartet: 7 B)."));
  reg.expect({"80 00 00", "04 FF 01 0F"});
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                          [](const std::string& l) { return l.rfind("Beginne Payload", 0) == 0; }),
            1);
}

TEST_F(LinkLayer, UnitLeftIncompletePastTheInterByteLimitIsDroppedAndTheNextCommandAnswered) {
  auto& reg = connect();
  reg.sendRaw("06 01 FF");  // an extended-length head whose rest never comes
  ASSERT_TRUE(waitForLog("Empfangen (3 B): 06 01 FF"));
  // The wait must exceed the limit. If the old bytes stayed, 06 01 FF followed by 06 00 00 would
  // read as a payment with 6 + 0 * 256 data bytes, and the new command would vanish into it.
  runFor(zvt::ZvtConnection::kInterByteLimit + 300ms);
  reg.sendRaw("06 00 00");
  reg.expect({"80 00 00", "06 0F 07 19 00 29 00 61 18 04"});
  EXPECT_TRUE(hasLog("Aktion: Registration angefragt."));
  // The drop is expected directly after the line for the new chunk, so it happens when the next
  // bytes arrive. If that line is missing, -1 + 1 gives 0 and the assertion below fails.
  const long dropped = logIndex("Empfangen (3 B): 06 00 00") + 1;
  ASSERT_GT(dropped, 0);
  EXPECT_EQ(logs[std::size_t(dropped)].rfind("Unvollständige Daten verworfen (3 B, ", 0), 0u) << logs[std::size_t(dropped)];
  EXPECT_EQ(logIndex("ZVT Command: 06 01 (Payment) – Length-Prefix (Daten: 0 B, erwartet: 0 B)."), -1);
}

TEST_F(LinkLayer, StxFrameSplitOverTwoSegmentsIsAcknowledgedOnce) {
  auto& reg = connect();
  // The reply is announced with the first half, and the second half announces none. A second 06
  // would therefore be read as the start of an APDU and break the comparison.
  reg.sendRaw("02 00 03 06", 1);
  ASSERT_TRUE(waitForLog("Empfangen (4 B): 02 00 03 06"));
  reg.sendRaw("00 00 05");
  reg.expect({"06", "80 00 00", "06 0F 07 19 00 29 00 61 18 04"});
}

TEST_F(LinkLayer, ExtendedLengthApduIsConsumedWhole) {
  app.holdNext();
  auto& reg = connect();
  // FF in the length byte means that two more follow, low byte first: 07 00 is 7 + 0 * 256 = 7.
  // The header is then five bytes and the unit twelve.
  reg.sendRaw("06 01 FF 07 00 04 00 00 00 00 12 50");
  ASSERT_TRUE(waitForLog("Aktion: Zahlung – Betrag: EUR 12,50"));
  EXPECT_TRUE(hasLog("Payload vorbereitet (Len-Präfix): 06 01 FF 07 00 04 00 00 00 00 12 50 "
                     "(declared=7, headerLen=5, total=12, bufferSize=12)"));
  EXPECT_TRUE(hasLog("ZVT Command: 06 01 (Payment) – Length-Prefix (Daten: 7 B, erwartet: 7 B)."));
  reg.expect({"80 00 00"});
}

TEST_F(LinkLayer, LargestExtendedApduIsHandledAndLeavesNothingBehind) {
  auto& reg = connect();
  std::vector<std::uint8_t> apdu = bytes("06 99 FF FF FF");
  // Five header bytes plus the largest length two bytes can hold; resize fills the data with
  // zeros.
  apdu.resize(5 + 65535, 0x00);
  reg.write(apdu);
  reg.expect({"84 83 00"}, 5s);
  EXPECT_TRUE(hasLog("ZVT Command: 06 99 – Length-Prefix (Daten: 65535 B, erwartet: 65535 B)."));
  EXPECT_EQ(server->bufferedByteCount(), 0u);
}

TEST_F(LinkLayer, BareCommandCrossingOurUnacknowledgedFrameIsHandledNotTakenForAnAck) {
  // Send totals ends with the status information after the completion; a register that is done at
  // the completion sends its next command while that frame still waits for its acknowledgement.
  auto& reg = totalsAwaitingTheAckOfItsStatusInformation();
  reg.sendRaw("06 02 00");
  // The log-off is carried out while the earlier frame still waits. Only its answer is held in the
  // queue.
  ASSERT_TRUE(waitForLog("Aktion: Log-Off."));
  EXPECT_EQ(logIndex("ASCII-ACK (0x06) vom Client empfangen."), -1);
  // The late acknowledgement of the status information lets the log-off's answer out.
  reg.sendRaw("80 00 00");
  reg.expect({"80 00 00"});
}

TEST_F(LinkLayer, BareLogOffSplitAfterItsFirstByteWhileOurFrameWaitsIsHandled) {
  // The same crossing from a register that writes its command byte by byte: the 06 comes alone
  // and the rest of the log-off in the next segment.
  auto& reg = totalsAwaitingTheAckOfItsStatusInformation();
  reg.sendRaw("06");
  ASSERT_TRUE(waitForLog("Empfangen (1 B): 06"));
  // This pause must stay shorter than kSplitUnitWait, after which a lone 06 counts as an
  // acknowledgement.
  runFor(30ms);
  reg.sendRaw("02 00");
  ASSERT_TRUE(waitForLog("Aktion: Log-Off."));
  EXPECT_EQ(logIndex("ASCII-ACK (0x06) vom Client empfangen."), -1);
  reg.sendRaw("80 00 00");
  reg.expect({"80 00 00"});
}

TEST_F(LinkLayer, LoneAckOfOurBareApduCountsOnceNothingFollowsIt) {
  auto& reg = connect();
  reg.setAutoAck(false);
  reg.sendRaw("06 00 00");
  reg.expect({"80 00 00", "06 0F 07 19 00 29 00 61 18 04"});
  reg.sendRaw("06");
  const auto sent = reg.lastSend;
  ASSERT_TRUE(waitForLog("ASCII-ACK (0x06) vom Client empfangen."));
  const std::chrono::duration<double, std::milli> hold = zvt::ZvtConnection::kSplitUnitWait;
  // The server must hold the byte at least this long, because the rest of a command starting with
  // 06 could still follow.
  EXPECT_GE(millisSince(sent, Clock::now()), hold.count());
  // The register's next command is read as such.
  reg.sendRaw("06 02 00");
  reg.expect({"80 00 00"});
  EXPECT_TRUE(hasLog("Aktion: Log-Off."));
}

TEST_F(LinkLayer, LoneAckWithoutWaitingFrameBecomesAClassByte) {
  auto& reg = connect();
  reg.sendRaw("06");
  ASSERT_TRUE(waitForLog("Empfangen (1 B): 06"));
  reg.sendRaw("06 01 07 04 00 00 00 00 12 50");
  reg.expect({"84 83 00"});
  // With no frame waiting, the stray 06 shifts the reading by one byte: 06 06 01 07 is class 06,
  // instruction 06, length 1 and data 07. The payment is not recognised.
  EXPECT_TRUE(hasLog("ZVT Command: 06 06 – Length-Prefix (Daten: 1 B, erwartet: 1 B)."));
  EXPECT_TRUE(hasLog("Aktion: Unbekannt – nicht implementiert, sende Fehler."));
  EXPECT_EQ(logIndex("ASCII-ACK (0x06) vom Client empfangen."), -1);
}

TEST_F(LinkLayer, LoneAckKeptInTheBufferReleasesTheNextFrame) {
  auto& reg = connect();
  reg.setAutoAck(false);
  reg.sendRaw("06 00 00");
  reg.expect({"80 00 00"});
  // Between the pause after our 80 00 00 and the completion: nothing awaits an acknowledgement.
  runFor(100ms);
  reg.sendRaw("06");
  ASSERT_TRUE(waitForLog("Empfangen (1 B): 06"));
  EXPECT_EQ(logIndex("ASCII-ACK (0x06) vom Client empfangen."), -1);
  // Once the completion is out, the 06 already in the buffer counts for it, although it arrived
  // before the frame was sent.
  reg.expect({"06 0F 07 19 00 29 00 61 18 04"});
  reg.sendRaw("80 00 00");
  ASSERT_TRUE(waitForLog("Link-ACK (80 00 00) vom Client empfangen."));
  const long ascii = logIndex("ASCII-ACK (0x06) vom Client empfangen.");
  ASSERT_GE(ascii, 0);
  // The kept 06 has to be used up before the 80 00 00 that arrived after it.
  EXPECT_GT(logIndex("Link-ACK (80 00 00) vom Client empfangen."), ascii);
  runFor(150ms);
  reg.sendRaw("06 02 00");
  reg.expect({"80 00 00"});
  EXPECT_LT(millisSince(reg.lastSend, Clock::now()), 4000.0);
}

TEST_F(LinkLayer, HostAnswersAreIgnoredAndAnUnacknowledgedFrameHoldsTheQueueFiveSeconds) {
  auto& reg = connect();
  reg.setAutoAck(false);
  reg.sendRaw("06 00 00");
  const auto first = reg.expect({"80 00 00", "06 0F 07 19 00 29 00 61 18 04"});
  ASSERT_EQ(first.size(), 2u);
  reg.sendRaw("84 9C 00");
  ASSERT_TRUE(waitForLog("Host-Antwort ignoriert: 84 9C 00"));
  // Our own acknowledgement inside an STX frame is a host answer too, and releases nothing.
  reg.sendRaw("02 00 03 80 00 00 83", 1);
  reg.expect({"06"});
  ASSERT_TRUE(waitForLog("Host-Antwort ignoriert: 80 00 00"));
  reg.sendRaw("05 01 00");
  // The default limit of three seconds would run out before the five-second hold ends.
  const auto next = reg.next(8s);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->hex(), "80 00 00");
  EXPECT_GE(millisSince(first[1].at, next->at), 5000.0);
  EXPECT_TRUE(hasLog("Timeout oder Fehler beim Warten auf Link-ACK: TimeoutException: "
                     "Kein Link-ACK innerhalb von 5 s"));
}

TEST_F(LinkLayer, FramesAreSpacedByThePausesAfterEachAcknowledgement) {
  auto& reg = connect();
  reg.sendRaw("05 01 00");
  // The register's expect() compares masked text, so the zeros after 0C and 0D stand for whatever
  // time and date the report carried.
  const auto units = reg.expect({"80 00 00",
                                 "04 0F 23 27 00 04 00 00 00 00 00 00 0B 00 00 01 0C 00 00 00 0D 00 00 "
                                 "29 00 61 18 04 49 09 78 87 00 01 88 00 00 01",
                                 "06 0F 02 19 00"});
  ASSERT_EQ(units.size(), 3u);
  // 50 ms after our own 80 00 00, then 100 ms; 100 ms after an acknowledged frame.
  EXPECT_GE(millisSince(units[0].at, units[1].at), 150.0);
  EXPECT_GE(millisSince(units[1].at, units[2].at), 100.0);
}

TEST_F(LinkLayer, ReceiveBufferStaysBoundedWhenHandlingKeepsFailing) {
  runTask(server->stop());
  // A page whose log sink fails for one kind of line: handling each unit fails half-way.
  server = zvt::ZvtServer::create(
      {.log =
           [rec = recorded_](const std::string& line) {
             // The line is recorded before the exception is thrown, so the log shows the unit
             // whose handling failed.
             rec->logs.push_back(line);
             if (line.rfind("Beginne Payload", 0) == 0) throw std::runtime_error("injected failure");
           }},
      0);
  runTask(server->start());
  // connect() uses this member, and the new server was given a port of its own.
  port = *server->boundPort();
  auto& reg = connect();
  reg.setAutoAck(false);
  std::string chunk;
  // 1365 units of three bytes make 4095 bytes. The 24 chunks come to 98280 bytes, well over the
  // 69636 allowed below, so the bound is really put to the test.
  for (int i = 0; i < 1365; ++i) chunk += "06 02 00 ";
  std::size_t largest = 0;
  for (int i = 0; i < 24; ++i) {
    reg.sendRaw(chunk);
    // Lets the server read between two sends, so that the largest value is sampled while the
    // buffer grows.
    runFor(5ms);
    largest = std::max(largest, server->bufferedByteCount());
  }
  EXPECT_LE(largest, zvt::ZvtConnection::kMaxReceiveBuffer);
  EXPECT_LE(largest, std::size_t(5 + 65535 + 4096));
  EXPECT_TRUE(hasLog("Fehler beim Parsen des Client-Puffers: injected failure"));
  const std::regex overflow(R"(Empfangspuffer übergelaufen \(\d+ B\) – Puffer verworfen\.)");
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(),
                          [&](const std::string& l) { return std::regex_match(l, overflow); }));
}

// Strips the timestamps, which differ from run to run. A line of unknown form is returned as
// MALFORMED instead of being skipped, so it makes the caller's comparison fail. A file that cannot
// be opened gives an empty list.
std::vector<std::string> trafficBodies(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> bodies;
  const std::regex traffic(R"(^\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(\d{3})?\] (.*)$)");
  const std::regex header(R"(^=== Traffic session \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(\d{3})? ===$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, header)) {
      bodies.push_back("HEADER");
    } else if (std::regex_match(line, m, traffic)) {
      // Group 1 is the optional second half of the fraction (three or six digits), so the text is
      // in group 2.
      bodies.push_back(m[2].str());
    } else {
      bodies.push_back("MALFORMED: " + line);
    }
  }
  return bodies;
}

TEST_F(LinkLayer, TrafficLogRecordsEveryChunkAndANewStartTruncatesIt) {
  auto& reg = connect();
  reg.sendRaw("02 00 03 06 00 00 05", 1);
  reg.expect({"06", "80 00 00", "06 0F 07 19 00 29 00 61 18 04"});
  // The register's 06 must have been read before the next send, or both could arrive as one chunk
  // and be logged as one line.
  ASSERT_TRUE(waitForLog("ASCII-ACK (0x06) vom Client empfangen."));
  reg.sendRaw("02 00 03 06 00 00 07", 1);
  reg.expect({"15"});
  // The log is written independently of the answers, so having received them does not mean that
  // the lines are in the file.
  runTask(server->trafficLogger()->drained());

  EXPECT_EQ(trafficBodies(logFolder.trafficLog()),
            (std::vector<std::string>{
                "HEADER",
                "IN from client [02 00 03 06 00 00 05]",
                "OUT ACK für STX-Frame [06]",
                "OUT Queue Outbound [02 00 03 80 00 00 83]",
                "OUT Queue Outbound [02 00 0A 06 0F 07 19 00 29 00 61 18 04 49]",
                "IN from client [06]",
                "IN from client [02 00 03 06 00 00 07]",
                "OUT NAK für fehlerhaften STX-Frame [15]",
            }));

  runTask(server->stop());
  startServer();
  // The header alone shows that the lines of the first session are gone and that the new one has
  // been started in the same file.
  EXPECT_EQ(trafficBodies(logFolder.trafficLog()), (std::vector<std::string>{"HEADER"}));
}

}  // namespace
}  // namespace vz::testing
