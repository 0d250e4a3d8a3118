// The headless runner as an integrator drives it: a script of input lines through a shell pipe,
// the output lines read back.
#include "tests/support/build_paths.hpp"
#include "tests/support/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace build_paths = vz::testing::build_paths;
using Json = nlohmann::json;

// Each test gets its own scratch directory, and every run() of that test shares the settings file
// and data directory in it. A second run therefore starts from what the first one stored, which
// the channel switch test relies on.
class HeadlessRunnerTest : public ::testing::Test {
 protected:
  // Runs the runner with `input` on standard input; returns its output lines; `exitCode` set.
  std::vector<std::string> run(const std::string& input, const std::string& options = "",
                               const std::string& environment = "") {
    // The input file is overwritten by each run. The temporary stream is destroyed at the end of
    // its statement, so the script is flushed and closed before the shell opens it.
    fs::path in = dir_ / "input.jsonl";
    std::ofstream(in, std::ios::binary) << input;
    // Settings of this test only: never what scripts/run wrote next to the module.
    std::string command = environment + " VAVEDEREZO_SETTINGS='" + (dir_ / "settings.json").string() + "' " +
                          std::string(build_paths::headlessRunner) + " --data-dir '" + (dir_ / "data").string() +
                          "' " + options + " < '" + in.string() + "' 2>'" + (dir_ / "stderr.txt").string() + "'";
    // The pipe carries standard output only. Standard error goes to a file, so log text cannot mix
    // with the JSON lines. `environment` stands before the program as shell assignments, and
    // `options` is unquoted, so the shell splits it into words.
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    // fread returns 0 once the runner has closed its output. Draining the pipe before pclose
    // matters: a runner with much to say would otherwise block on a full pipe while it is being
    // waited for.
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    int status = ::pclose(pipe);
    // pclose gives a wait status, not an exit code. A shell ended by a signal becomes -1, which
    // equals neither of the codes the tests expect, 0 and 2.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
  }

  // Finds the first line with this id, or null. Lines without an id, such as {"load": ...}, are
  // passed over, and the contains check must come first because a const lookup needs an existing
  // key. The result points into `lines`, so the vector has to outlive it.
  static const Json* lineWithId(const std::vector<Json>& lines, const Json& id) {
    for (const auto& l : lines) {
      if (l.contains("id") && l["id"] == id) return &l;
    }
    return nullptr;
  }
  // Json::parse throws on text that is not JSON, so a stray line on standard output fails the test
  // by itself.
  static std::vector<Json> parsed(const std::vector<std::string>& lines) {
    std::vector<Json> out;
    for (const auto& l : lines) out.push_back(Json::parse(l));
    return out;
  }

  int exitCode = -1;
  vz::testing::ScratchDir dir_{"vz-headless"};
};

TEST_F(HeadlessRunnerTest, AnswersEveryCallAndEndsWithTheInput) {
  // The ids mix numbers and a string because each must come back as it was sent. Call 3 leaves out
  // "args", and call 4 names an origin other than the loaded page's.
  auto lines = parsed(run(
      "{\"id\":1,\"call\":\"device_identifier\",\"args\":[]}\n"
      "{\"id\":\"b\",\"call\":\"price\",\"args\":[\"9.99\"]}\n"
      "{\"id\":3,\"call\":\"no_such_handler\"}\n"
      "{\"id\":4,\"call\":\"price\",\"args\":[\"1\"],\"origin\":\"https://evil.example\"}\n"
      "{\"id\":5,\"call\":\"kiosk_mode\",\"args\":[\"https://kiosk.example/t\"]}\n"
      "{\"id\":6,\"call\":\"display_list\",\"args\":[]}\n"));
  EXPECT_EQ(exitCode, 0);
  ASSERT_FALSE(lines.empty());
  // The start page is loaded before the first call is answered, so its line has a fixed place.
  // Replies are looked up by id instead, since load lines can stand between them.
  EXPECT_EQ(lines[0], (Json{{"load", "https://app.vavederezo.example"}}));

  const Json* device = lineWithId(lines, 1);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ((*device)["reply"]["status"], 200);
  // 36 is the length of a UUID in text form: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ((*device)["reply"]["device_uuid"].get<std::string>().size(), 36u);
  EXPECT_EQ(*lineWithId(lines, "b"), (Json{{"id", "b"}, {"reply", {{"status", 404}}}}));
  // A handler nobody registered is answered with a null reply, not with an error; the refused
  // origin of call 4 gets the error.
  EXPECT_EQ(*lineWithId(lines, 3), (Json{{"id", 3}, {"reply", nullptr}}));
  ASSERT_NE(lineWithId(lines, 4), nullptr);
  EXPECT_TRUE(lineWithId(lines, 4)->contains("error"));
  EXPECT_EQ((*lineWithId(lines, 5))["reply"]["status"], 200);
  EXPECT_NE(std::find(lines.begin(), lines.end(), Json{{"load", "https://kiosk.example/t"}}), lines.end());
  // No presentation-display component: the call fails as on a machine without one.
  EXPECT_EQ((*lineWithId(lines, 6))["error"],
            "MissingImplementation(No implementation found for method listDisplay on channel "
            "presentation_displays_plugin)");
}

TEST_F(HeadlessRunnerTest, DeviceServicesGiveTheDesktopAnswers) {
  // No system bus: location services read as disabled; no messaging or background component.
  auto lines = parsed(run("{\"id\":1,\"call\":\"location\"}\n"
                          "{\"id\":2,\"call\":\"push_notification\"}\n"
                          "{\"id\":3,\"call\":\"background_service\"}\n",
                          "", "DBUS_SYSTEM_BUS_ADDRESS='unix:path=" + (dir_ / "no_bus").string() + "'"));
  EXPECT_EQ(exitCode, 0);
  ASSERT_NE(lineWithId(lines, 1), nullptr);
  EXPECT_EQ(*lineWithId(lines, 1),
            (Json{{"id", 1}, {"error", "LocationServiceLocation services are disabled. Please enable them in settings."}}));
  // The missing messaging component does not reach the caller as an error: the reply only says
  // 500, and the cause is looked for on standard error below. The background service, in contrast,
  // passes its error on.
  EXPECT_EQ(*lineWithId(lines, 2), (Json{{"id", 2}, {"reply", {{"status", 500}}}}));
  EXPECT_EQ(*lineWithId(lines, 3),
            (Json{{"id", 3},
                  {"error", "MissingImplementation(No implementation found for method hasPermissions on channel "
                            "vavederezo/background_execution)"}}));
  // run() has waited for the process to end, so this file is complete by now.
  std::ifstream err(dir_ / "stderr.txt");
  std::stringstream console;
  console << err.rdbuf();
  EXPECT_NE(console.str().find("MissingImplementation(No implementation found for method getToken on channel "
                               "vavederezo/firebase_messaging)"),
            std::string::npos)
      << console.str();
}

TEST_F(HeadlessRunnerTest, MalformedLinesAnswerAnErrorAndTheRunnerGoesOn) {
  auto lines = parsed(run(
      "this is not json\n"
      "[1,2]\n"
      "{\"call\":\"price\",\"args\":[\"1\"]}\n"
      "{\"id\":7,\"args\":[]}\n"
      "{\"id\":8,\"call\":\"price\",\"args\":\"1\"}\n"
      "\n"
      "{\"id\":9,\"call\":\"price\",\"args\":[\"1\"]}"));
  EXPECT_EQ(exitCode, 0);
  int anonymousErrors = 0;
  for (const auto& l : lines) {
    if (l.contains("error") && !l.contains("id")) ++anonymousErrors;
  }
  // Three, not four: the blank line is passed over without an answer.
  EXPECT_EQ(anonymousErrors, 3);
  EXPECT_TRUE(lineWithId(lines, 7)->contains("error"));
  EXPECT_TRUE(lineWithId(lines, 8)->contains("error"));
  EXPECT_EQ(*lineWithId(lines, 9), (Json{{"id", 9}, {"reply", {{"status", 404}}}}));
}

TEST_F(HeadlessRunnerTest, AChannelSwitchLoadsTheOtherHostAndTheIdentifierStays) {
  auto first = parsed(run("{\"id\":1,\"call\":\"device_identifier\",\"args\":[]}\n"
                          "{\"id\":2,\"call\":\"channel\",\"args\":[\"develop\"]}\n"));
  ASSERT_NE(lineWithId(first, 2), nullptr);
  EXPECT_EQ(*lineWithId(first, 2), (Json{{"id", 2}, {"reply", {{"status", 200}}}}));

  // A new process on the same directory. Its first load shows that the channel was stored, and the
  // identifier must equal the one handed out before the switch.
  auto second = parsed(run("{\"id\":1,\"call\":\"device_identifier\",\"args\":[]}\n"));
  EXPECT_EQ(second[0], (Json{{"load", "https://dev.vavederezo.example"}}));
  EXPECT_EQ((*lineWithId(second, 1))["reply"]["device_uuid"], (*lineWithId(first, 1))["reply"]["device_uuid"]);
}

TEST_F(HeadlessRunnerTest, SimulatedDisplaysShowTheCustomerDisplay) {
  auto lines = parsed(run("{\"id\":1,\"call\":\"display_list\",\"args\":[]}\n"
                          "{\"id\":2,\"call\":\"cart_items\",\"args\":[\"{\\\"total\\\":3}\"]}\n",
                          "--displays 2"));
  EXPECT_EQ((*lineWithId(lines, 1))["reply"]["displays"].size(), 2u);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      Json{{"showPresentation",
                            {{"displayId", 1}, {"url", "https://app.vavederezo.example/external-display"}}}}),
            lines.end());
  // The payload is handed over as the text the page sent, so a JSON string is expected here and
  // not a nested object.
  EXPECT_NE(std::find(lines.begin(), lines.end(), Json{{"transferDataToPresentation", "{\"total\":3}"}}),
            lines.end());
}

TEST_F(HeadlessRunnerTest, DeepValuesAnswerAnErrorAndTheRunnerGoesOn) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // Inside the JSON text a handler decodes itself: never closed, refused while it opens.
  const std::string deepText = "\"{\\\"a\\\":" + std::string(200000, '[') + "\"";
  // Ids 1 to 4 go to lines that are themselves too deep. Such a line fails before its id is known,
  // so its error is counted by its text and not looked up.
  std::string input;
  int id = 1;
  for (const char* handler : {"price", "cart_items", "card_payment", "kiosk_mode"}) {
    input += "{\"id\":" + std::to_string(id++) + ",\"call\":\"" + handler + "\",\"args\":[" + deep + "]}\n";
  }
  // Here the brackets sit inside a string, so the line itself parses. The refusal comes from the
  // handler and is a reply under the id.
  input += "{\"id\":10,\"call\":\"card_payment\",\"args\":[" + deepText + "]}\n";
  input += "{\"id\":11,\"call\":\"kiosk_mode\",\"args\":[" + deepText + "]}\n";
  // A number beyond the range of a double is a malformed line like any other.
  input += "{\"id\":13,\"call\":\"price\",\"args\":[1e400]}\n";
  input += "{\"id\":12,\"call\":\"device_identifier\",\"args\":[]}\n";
  auto lines = parsed(run(input));
  EXPECT_EQ(exitCode, 0);
  int refusedLines = 0;
  for (const auto& l : lines) {
    refusedLines += l == Json{{"error", "malformed input line: JSON nested deeper than 128 levels"}};
  }
  EXPECT_EQ(refusedLines, 4);
  // Column 33 is where the number starts: the text up to and including the bracket after "args":
  // takes 32 characters.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      Json{{"error", "malformed input line: Invalid JSON (number out of range) at line 1, column 33"}}),
            lines.end());
  ASSERT_NE(lineWithId(lines, 10), nullptr);
  EXPECT_EQ((*lineWithId(lines, 10))["reply"]["message"], "FormatException: JSON nested deeper than 128 levels");
  ASSERT_NE(lineWithId(lines, 11), nullptr);
  EXPECT_EQ((*lineWithId(lines, 11))["reply"],
            (Json{{"status", 500}, {"message", "FormatException: JSON nested deeper than 128 levels"}}));
  ASSERT_NE(lineWithId(lines, 12), nullptr);
  EXPECT_EQ((*lineWithId(lines, 12))["reply"]["status"], 200);
}

TEST_F(HeadlessRunnerTest, PageTextWithLineBreaksAndEscapesIsOneConsoleLine) {
  run("{\"id\":1,\"call\":\"cart_items\",\"args\":[\"one\\n2024-01-01 forged\\u001b[2K\"]}\n");
  EXPECT_EQ(exitCode, 0);
  std::ifstream err(dir_ / "stderr.txt");
  std::vector<std::string> console;
  for (std::string line; std::getline(err, line);) console.push_back(line);
  EXPECT_NE(std::find(console.begin(), console.end(), "one\\n2024-01-01 forged\\x1B[2K"), console.end())
      << ::testing::PrintToString(console);
  for (const auto& line : console) EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

// The input is empty, so exit code 2 can only come from the options, one with an unaccepted value
// and one with an unknown name.
TEST_F(HeadlessRunnerTest, UnknownOptionsAreRefused) {
  run("", "--payment-app sometimes");
  EXPECT_EQ(exitCode, 2);
  run("", "--frobnicate 1");
  EXPECT_EQ(exitCode, 2);
}

}  // namespace
