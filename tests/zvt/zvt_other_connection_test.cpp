// The register's dialogue against other connections to the port (a port scan, a monitoring probe,
// a second till, a stale socket): each row runs one dialogue twice on a fresh server, once alone
// and once with the other connection, and the register must receive the same bytes in the same
// order both times. A command of the other connection is refused and changes nothing.
#include "tests/zvt/zvt_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace vz::testing {
namespace {

// One unit as the register saw it: its framing, and the APDU with the report's time masked.
std::string described(const FakeRegister::Unit& unit) {
  if (unit.linkReply) return "LINK " + unit.hex();
  return (unit.framed ? "STX " : "") + unit.masked();
}

struct Row {
  const char* name;
  bool stx;
  const char* command;           // the register's command
  Duration appDelay;             // how long the payment app takes to answer: longer than the
                                 // intermediate status takes, so both runs have one order
  const char* trigger;           // the other connection comes after the unit that starts with this
                                 // ("": after the command)
  Duration after;                // ... and this much later
  Duration open;                 // how long it stays open
  const char* otherSends;        // what it sends ("": nothing)
  std::vector<std::string> otherReceives;  // what it gets back
  const char* lastUnit;          // the register's dialogue is over once this came `lastCount` times
  int lastCount;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class OtherConnection : public ZvtServerTest, public ::testing::WithParamInterface<Row> {
 protected:
  struct Run {
    std::vector<std::string> register_;
    std::vector<std::string> other;
  };

  void restartServer() {
    runTask(server->stop());
    startServer();
  }

  // The register's dialogue from its command to `lastUnit`, with the other connection or without.
  Run runDialogue(const Row& row, bool withOther) {
    restartServer();
    app.delay = row.appDelay;
    Run run;
    auto& reg = connect();
    if (row.stx) {
      reg.sendFrame(row.command);
    } else {
      reg.sendRaw(row.command);
    }
    const auto sentAt = Clock::now();
    std::optional<Clock::time_point> triggeredAt;
    if (std::string(row.trigger).empty()) triggeredAt = sentAt;
    std::optional<FakeRegister> other;
    bool otherDone = false;
    int lastSeen = 0;
    std::optional<Clock::time_point> endedAt;
    const auto deadline = sentAt + 20s;
    while (Clock::now() < deadline) {
      const auto now = Clock::now();
      if (!otherDone && !other && triggeredAt && now >= *triggeredAt + row.after) {
        if (!withOther) {
          otherDone = true;
        } else {
          other.emplace(port);
          if (!std::string(row.otherSends).empty()) other->sendRaw(row.otherSends);
        }
      }
      if (other && now >= *triggeredAt + row.after + row.open) {
        while (auto unit = other->next(0ms)) run.other.push_back(described(*unit));
        other.reset();
        otherDone = true;
      }
      if (endedAt && otherDone && now >= *endedAt + 300ms) break;
      auto unit = reg.next(5ms);
      if (!unit) continue;
      run.register_.push_back(described(*unit));
      if (!triggeredAt && run.register_.back().rfind(row.trigger, 0) == 0) triggeredAt = Clock::now();
      if (run.register_.back() == row.lastUnit && ++lastSeen == row.lastCount) endedAt = Clock::now();
    }
    reg.close();
    return run;
  }
};

const std::vector<std::string> kNothing;
const std::vector<std::string> kRefused = {"84 83 00"};

const Row kRows[] = {
    {"ClosedFiftyMillisecondsAfterThePayment", false, "06 01 07 04 00 00 00 00 12 50", 300ms, "", 50ms, 0ms, "",
     kNothing, "06 0F 02 19 00", 2},
    {"HeldOpenForThreeSeconds", true, "06 01 07 04 00 00 00 00 12 50", 2s, "", 50ms, 3s, "", kNothing,
     "STX 06 0F 02 19 00", 2},
    {"OpenedAfterTheCompletion", false, "06 01 07 04 00 00 00 00 12 50", 1s, "06 0F 02 19 00", 0ms, 0ms, "",
     kNothing, "06 0F 02 19 00", 2},
    {"GarbageDuringTheReceipt", true, "06 01 07 04 00 00 00 00 12 50", 300ms,
     "STX 06 D1", 0ms, 500ms,
     "06 B0 00 DE AD BE EF", kRefused, "STX 06 0F 02 19 00", 2},
    {"EndOfDayWithASecondTillPayingInTheMiddle", false, "06 50 00", 0ms, "", 1s, 500ms,
     "06 01 07 04 00 00 00 00 05 00", kRefused, "06 0F 00", 1},
};

TEST_P(OtherConnection, LeavesTheRegistersDialogueWhole) {
  const Row& row = GetParam();
  const Run alone = runDialogue(row, false);
  ASSERT_FALSE(alone.register_.empty());
  ASSERT_EQ(alone.register_.back(), row.lastUnit);
  const auto paymentsAlone = payments.size();

  const Run disturbed = runDialogue(row, true);
  EXPECT_EQ(disturbed.register_, alone.register_);
  EXPECT_EQ(disturbed.other, row.otherReceives);
  // A refused command raises no page event.
  EXPECT_EQ(payments.size(), 2 * paymentsAlone);
}

INSTANTIATE_TEST_SUITE_P(Rows, OtherConnection, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

class RegisterAndOthers : public ZvtServerTest {};

TEST_F(RegisterAndOthers, AThousandConnectionsDuringOnePaymentLeaveItWhole) {
  // Ten connections opened and closed every 20 ms from the payment's start to its receipt.
  auto pay = [&](int others) {
    runTask(server->stop());
    startServer();
    app.holdNext();
    auto& reg = connect();
    reg.sendFrame("06 01 07 04 00 00 00 00 12 50");
    std::vector<std::string> seen;
    int opened = 0;
    int completions = 0;
    const auto deadline = Clock::now() + 30s;
    while ((completions < 2 || opened < others) && Clock::now() < deadline) {
      if (opened < others) {
        std::vector<std::unique_ptr<FakeRegister>> batch;
        for (int i = 0; i < 10 && opened < others; ++i, ++opened) batch.push_back(std::make_unique<FakeRegister>(port));
        runFor(1ms);
      }
      // The app answers once the register waits for the card and 300 connections have come.
      const bool waitingForCard = std::find(seen.begin(), seen.end(), "STX 04 FF 01 0F") != seen.end();
      if (waitingForCard && opened >= std::min(others, 300) && app.isHolding()) {
        app.release(FakePaymentApp::approvedQuery(1250));
      }
      if (auto unit = reg.next(opened < others ? 20ms : 100ms)) {
        seen.push_back(described(*unit));
        if (seen.back() == "STX 06 0F 02 19 00") ++completions;
      }
    }
    EXPECT_EQ(opened, others);
    EXPECT_TRUE(waitUntil([&] { return server->connectionCount() == 1; }, 10s));
    reg.expectSilence(300ms);
    reg.close();
    return seen;
  };
  const auto alone = pay(0);
  ASSERT_EQ(alone.size(), 15u);  // our ACK of its frame, then 80 00 00 to the closing 06 0F
  EXPECT_EQ(pay(1000), alone);
}

TEST_F(RegisterAndOthers, ACommandFromAnotherConnectionDuringTheDialogueIsRefusedAndLogged) {
  auto& reg = connect();
  reg.sendRaw("06 50 00");
  reg.expect({"80 00 00", "04 0F 02 27 00"});
  auto& till = connect();
  till.sendRaw("06 01 07 04 00 00 00 00 05 00");
  till.expect({"84 83 00"});
  const std::regex refused(
      "Befehl 06 01 von 127\\.0\\.0\\.1:\\d+ abgelehnt: der Dialog einer anderen Verbindung läuft – "
      "sende \"Nicht unterstützt\"\\.");
  EXPECT_TRUE(waitUntil([&] {
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return std::regex_match(l, refused); });
  }));
  EXPECT_EQ(logIndex("Aktion: Zahlung – Betrag: EUR 5,00"), -1);
  EXPECT_FALSE(server->clientState()->lastAmount.has_value());
  reg.expect({"06 0F 00"}, 4s);
  till.expectSilence(200ms);
  EXPECT_TRUE(payments.empty());
}

TEST_F(RegisterAndOthers, OnceTheDialogueHasEndedTheNewestConnectionIsTheRegister) {
  auto& first = connect();
  first.sendRaw("06 00 00");
  first.expect({"80 00 00", "06 0F 07 19 00 29 00 61 18 04"});
  runFor(200ms);  // our completion's acknowledgement and the pause after it
  auto& second = connect();
  second.sendRaw("06 02 00");
  second.expect({"80 00 00"});
  EXPECT_TRUE(hasLog("Aktion: Log-Off."));
  const std::regex moved(R"(Dialog wechselt zur Verbindung 127\.0\.0\.1:\d+\.)");
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [&](const std::string& l) { return std::regex_match(l, moved); }), 1);
  first.expectSilence(100ms);
}

TEST_F(RegisterAndOthers, ARegisterThatReconnectsAfterItsConnectionBrokeGetsTheProxyAtOnce) {
  auto& broken = connect();
  broken.sendRaw("06 50 00");
  broken.expect({"80 00 00", "04 0F 02 27 00"});
  broken.close();
  ASSERT_TRUE(waitUntil([&] { return server->connectionCount() == 0; }));
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& l) {
    return std::regex_match(
        l, std::regex("Dialog mit 127\\.0\\.0\\.1:\\d+ abgebrochen: die Verbindung ist beendet, "
                      "ihre ausstehenden Antworten entfallen\\."));
  }));
  auto& again = connect();
  again.sendRaw("06 00 00");
  again.expect({"80 00 00", "06 0F 07 19 00 29 00 61 18 04"});
  // The end of day of the broken connection does not finish on the new one.
  again.expectSilence(3s);
}

}  // namespace
}  // namespace vz::testing
