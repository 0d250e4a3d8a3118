/*
 * Plays whole dialogues between the register simulator and a scripted terminal, then compares exit
 * code, output lines and the terminal's complaints. runAgainst() creates the terminal, passes its
 * port to the simulator and runs both sides together until they finish. In a script, ">" lines are
 * bytes the terminal expects, "<" lines are bytes it sends, "~" is a pause in milliseconds and
 * "close" hangs up. The exit codes seen here are 0 for success, 1 for a failed command and 3 for a
 * connection that was refused or lost.
 */
#include "tests/engine/loop_helpers.hpp"
#include "tests/register_sim/scripted_terminal.hpp"
#include "tools/zvt_register_simulator/register_simulator.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include <algorithm>

using namespace vz::regsim;
using namespace std::chrono_literals;
using vz::testing::ScriptedTerminal;

namespace {

// What one run left behind. The tests check terminalFailures first, since a departure from the
// script usually explains a wrong exit code or output. exitCode has no value until the run has
// returned.
struct Run {
  int exitCode;
  std::vector<std::string> out;
  std::vector<std::string> err;
  std::vector<std::string> terminalFailures;
};

// Runs the simulator with `arguments` (the port is filled in) against a terminal playing `script`.
Run runAgainst(std::vector<std::string> script, std::vector<std::string> arguments) {
  using namespace asio::experimental::awaitable_operators;
  // Created before the arguments because they need its port.
  ScriptedTerminal terminal(std::move(script));
  // The short times keep the tests quick but set limits for the scripts: a message after the
  // completion has to come within 150 ms, and a silence of more than one second counts as a
  // timeout.
  std::vector<std::string> args = {"--port", std::to_string(terminal.port()), "--trailing-wait", "0.15",
                                   "--timeout", "1"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  Run run;
  auto commandLine = parseCommandLine(args);
  // The && operator finishes only when both coroutines have finished, and since play() yields no
  // value the result is the simulator's exit code. The callbacks capture `run` by reference, which
  // holds because runTask does not return before then.
  run.exitCode = vz::testing::runTask(
      terminal.play() &&
      runRegisterSimulator(commandLine, [&](const std::string& l) { run.out.push_back(l); },
                           [&](const std::string& l) { run.err.push_back(l); }));
  run.terminalFailures = terminal.failures;
  return run;
}

// Matches a whole line, so expected texts must include the indentation and the double spaces of
// the log.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Everything the terminal sends except 80 00 00 is answered with 80 00 00. The first completion
// does not end the session at once: the receipt lines start 60 ms later, inside the trailing wait
// of 150 ms, and must still be acknowledged, as must the second completion.
TEST(RegisterSession, PaymentDialogueAcknowledgesEveryTerminalMessageButItsAcknowledgements) {
  auto run = runAgainst(
      {
          "> 06 01 0A 04 00 00 00 00 12 50 49 09 78",
          "< 80 00 00",
          "~ 50",
          "< 04 FF 01 0F",
          "> 80 00 00",
          "~ 100",  // the customer at the payment app
          "< 04 0F 37 27 00 04 00 00 00 00 12 50 0B 00 00 02 0C 14 05 09 0D 03 03 22 F0 F8 54 12 EE EE "
          "EE EE 11 11 29 00 61 18 04 49 09 78 87 00 02 88 00 00 02 8A 0A 8B F0 F4 56 69 73 61",
          "> 80 00 00",
          "< 06 0F 02 19 00",
          "> 80 00 00",
          "~ 60",  // the receipt follows the completion
          "< 06 D1 12 00 44 69 65 20 5A 61 68 6C 75 6E 67 20 77 75 72 64 65",
          "> 80 00 00",
          "< 06 D1 03 80 4F 4B",
          "> 80 00 00",
          "< 06 0F 02 19 00",
          "> 80 00 00",
      },
      {"pay", "12.50"});
  // Comparing with an empty vector, instead of calling empty(), makes a failure print the
  // terminal's complaints.
  EXPECT_EQ(run.terminalFailures, std::vector<std::string>{}) << joined(run.out);
  EXPECT_EQ(run.exitCode, 0) << joined(run.out);
  // Only the presence of these lines is checked, not their order or what stands between them.
  for (const char* line : {"== pay 12.50", "-> 06 01 0A 04 00 00 00 00 12 50 49 09 78  Payment",
                           "<- 80 00 00  Positive acknowledgement", "<- 04 FF 01 0F  Intermediate status",
                           "     04 amount 1250 (12,50)", "     22 card number 5412********1111",
                           "     print line \"Die Zahlung wurde\"", "     last print line \"OK\"",
                           "== pay 12.50: positive completion"}) {
    EXPECT_TRUE(contains(run.out, line)) << line << "\n" << joined(run.out);
  }
}

// With --stx the simulator answers a frame with the single byte 06 in place of an 80 00 00
// message. The script expects no 06 after the framed 80 00 00. Check bytes cover length and APDU:
// for 04 FF 01 0F, 00 ^ 04 ^ 04 ^ FF ^ 01 ^ 0F = F1.
TEST(RegisterSession, StxDialogueFramesTheCommandAndAnswersFramesWithAck) {
  auto run = runAgainst(
      {
          "> 02 00 0D 06 01 0A 04 00 00 00 00 12 50 49 09 78 7E",
          "< 06",
          "< 02 00 03 80 00 00 83",
          "< 02 00 04 04 FF 01 0F F1",
          "> 06",
          "< 02 00 05 04 0F 02 27 00 2B",
          "> 06",
          "< 02 00 05 06 0F 02 19 00 17",
          "> 06",
      },
      {"--stx", "pay", "12.50"});
  EXPECT_EQ(run.terminalFailures, std::vector<std::string>{}) << joined(run.out);
  EXPECT_EQ(run.exitCode, 0) << joined(run.out);
  EXPECT_TRUE(contains(run.out, "     STX frame 02 00 0D 06 01 0A 04 00 00 00 00 12 50 49 09 78 7E"));
  EXPECT_TRUE(contains(run.out, "<- 06  ACK"));
}

// After 15 the very same bytes must come again, and the 06 that follows lets the dialogue go on.
// An abort is complete with the acknowledgement, so the script needs no 06 0F message.
TEST(RegisterSession, StxFrameRefusedWithNakIsSentAgain) {
  auto run = runAgainst(
      {
          "> 02 00 03 06 B0 00 B5",
          "< 15",
          "> 02 00 03 06 B0 00 B5",
          "< 06",
          "< 02 00 03 80 00 00 83",
      },
      {"--stx", "abort"});
  EXPECT_EQ(run.terminalFailures, std::vector<std::string>{}) << joined(run.out);
  EXPECT_EQ(run.exitCode, 0) << joined(run.out);
  EXPECT_TRUE(contains(run.out, "<- 15  NAK"));
}

// Each case fixes the exit code and the closing line. A nonzero result code decides the outcome
// even when a plain completion follows, as with 8F and 8E. In the totals case the status comes 50
// ms after the completion and is still acknowledged. The silent terminal waits 1300 ms, longer
// than the one-second timeout. After the hang-up the last line still belongs to end-of-day, so the
// queued status command leaves no line of its own, and the code is 3, not 1.
TEST(RegisterSession, HowDialoguesEnd) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> script;
    int exitCode;
    const char* lastLine;
  } cases[] = {
      {"registration",
       {"register"},
       {"> 06 00 06 00 00 00 8E 09 78", "< 80 00 00", "< 06 0F 07 19 00 29 00 61 18 04", "> 80 00 00"},
       0,
       "== register: positive completion"},
      {"repeat receipt without a stored receipt",
       {"receipt"},
       {"> 06 20 03 00 00 00", "< 80 00 00", "< 04 0F 02 27 8F", "> 80 00 00", "< 06 0F 00", "> 80 00 00"},
       1,
       "== receipt: FAILED: result code 8F"},
      {"payment cancelled by the customer",
       {"pay", "1"},
       {"> 06 01 0A 04 00 00 00 00 01 00 49 09 78", "< 80 00 00", "< 04 0F 02 27 8E", "> 80 00 00",
        "< 06 0F 00", "> 80 00 00"},
       1,
       "== pay 1: FAILED: result code 8E"},
      {"command the terminal does not support",
       {"raw", "06 99 00"},
       {"> 06 99 00", "< 84 83 00"},
       1,
       "== raw 06 99 00: FAILED: the terminal refused: 84 83 00"},
      {"abort is answered by the acknowledgement alone",
       {"abort"},
       {"> 06 B0 00", "< 80 00 00"},
       0,
       "== abort: acknowledged"},
      {"send totals: the status information arrives after the completion",
       {"totals"},
       {"> 06 10 03 00 00 00", "< 80 00 00", "< 06 0F 00", "> 80 00 00", "~ 50", "< 04 0F 02 27 00",
        "> 80 00 00"},
       0,
       "== totals: positive completion"},
      {"reversal by receipt number",
       {"reverse", "--receipt", "3"},
       {"> 06 30 06 00 00 00 87 00 03", "< 80 00 00", "< 04 0F 02 27 00", "> 80 00 00",
        "< 06 0F 02 19 00", "> 80 00 00"},
       0,
       "== reverse --receipt 3: positive completion"},
      {"the terminal falls silent",
       {"status"},
       {"> 05 01 03 00 00 00", "< 80 00 00", "~ 1300"},
       1,
       "== status: FAILED: no completion within 1 s"},
      {"the terminal hangs up",
       {"end-of-day", "status"},
       {"> 06 50 03 00 00 00", "< 80 00 00", "close"},
       3,
       "== end-of-day: FAILED: the terminal closed the connection"},
  };
  for (const auto& c : cases) {
    auto run = runAgainst(c.script, c.arguments);
    EXPECT_EQ(run.terminalFailures, std::vector<std::string>{}) << c.name << "\n" << joined(run.out);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << joined(run.out);
    // ASSERT leaves the test here because back() on an empty vector is undefined.
    ASSERT_FALSE(run.out.empty()) << c.name;
    EXPECT_EQ(run.out.back(), c.lastLine) << c.name << "\n" << joined(run.out);
  }
}

// The script is one unbroken connection, so each command must wait for the previous dialogue to
// end. A declined payment does not stop the reversal after it, yet the exit code stays 1 although
// the last command succeeds.
TEST(RegisterSession, SeveralCommandsRunInOrderOverOneConnection) {
  auto run = runAgainst(
      {
          "> 06 00 06 00 00 00 8E 09 78", "< 80 00 00", "< 06 0F 07 19 00 29 00 61 18 04", "> 80 00 00",
          "> 06 01 0A 04 00 00 00 00 00 50 49 09 78", "< 80 00 00", "< 04 0F 02 27 8F", "> 80 00 00",
          "< 06 0F 00", "> 80 00 00",
          "> 06 30 03 00 00 00", "< 80 00 00", "< 04 0F 02 27 00", "> 80 00 00", "< 06 0F 02 19 00",
          "> 80 00 00",
      },
      {"register", "pay", "0.50", "reverse"});
  EXPECT_EQ(run.terminalFailures, std::vector<std::string>{}) << joined(run.out);
  EXPECT_EQ(run.exitCode, 1) << joined(run.out);  // the declined payment
  EXPECT_TRUE(contains(run.out, "== register: positive completion"));
  EXPECT_TRUE(contains(run.out, "== pay 0.50: FAILED: result code 8F"));
  EXPECT_TRUE(contains(run.out, "== reverse: positive completion"));
}

TEST(RegisterSession, ConnectionRefusedIsReportedClearly) {
  std::uint16_t port;
  {
    // Binding to port 0 finds a free port, and leaving the block closes the acceptor, so nobody is
    // listening on that port when the simulator connects.
    asio::ip::tcp::acceptor probe(vz::loop(), {asio::ip::address_v4::loopback(), 0});
    port = probe.local_endpoint().port();
  }
  std::vector<std::string> out, err;
  // runAgainst() cannot be used here, as it would start a terminal. The parsed command line is a
  // temporary, but it lives until the end of the full expression and so outlasts runTask.
  int exitCode = vz::testing::runTask(runRegisterSimulator(
      parseCommandLine({"--port", std::to_string(port), "register"}),
      [&](const std::string& l) { out.push_back(l); }, [&](const std::string& l) { err.push_back(l); }));
  EXPECT_EQ(exitCode, 3);
  EXPECT_EQ(err, std::vector<std::string>{"Cannot connect to 127.0.0.1:" + std::to_string(port) +
                                          ": Connection refused"});
  // The failure goes to the error callback alone; without a connection not even the heading of the
  // first command is printed.
  EXPECT_TRUE(out.empty());
}

// The timeout is given in seconds. --help is accepted on its own, while otherwise both a port and
// at least one command are required.
TEST(RegisterSimulatorCommandLine, OptionsAndMistakes) {
  auto line = parseCommandLine({"--host", "10.0.0.9", "--port", "20007", "--stx", "--timeout", "30", "status"});
  EXPECT_EQ(line.options.host, "10.0.0.9");
  EXPECT_EQ(line.options.port, 20007);
  EXPECT_TRUE(line.options.stx);
  EXPECT_EQ(line.options.dialogueTimeout, std::chrono::seconds(30));
  EXPECT_EQ(line.commands.size(), 1u);
  EXPECT_TRUE(parseCommandLine({"--help"}).help);
  // In order: no port, a port above 65535, no command, a timeout that is not a number, and an
  // unknown option.
  for (std::vector<std::string> bad : {std::vector<std::string>{"register"},
                                       {"--port", "70000", "register"},
                                       {"--port", "20007"},
                                       {"--port", "20007", "--timeout", "soon", "status"},
                                       {"--port", "20007", "--verbose", "status"}}) {
    EXPECT_THROW(parseCommandLine(bad), UsageError) << joined(bad);
  }
}

}  // namespace
