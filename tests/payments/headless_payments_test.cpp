// The headless runner's card payments as an integrator drives them: the simulated S-POS and Viva
// Wallet POS apps answer the payment handlers, and without them the desktop's answers come back.
#include "tests/support/build_paths.hpp"
#include "tests/support/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace build_paths = vz::testing::build_paths;
using Json = nlohmann::ordered_json;

// Starts the headless runner as a child process, feeds it calls as JSON lines on standard input
// and checks the JSON lines it prints, sorted by call id. The options --s-pos-app and
// --payment-app choose how the simulated apps behave; without them the platform channels have no
// implementation. run() starts a new process each time, with the settings file written by SetUp,
// and leaves behind the exit code and the standard error text of that run, so both must be looked
// at before the next one.
constexpr const char* kSPosPayment =
    R"({"id":1,"call":"card_payment","args":["{\"gateway\":\"s_pos\",\"amount\":12.34,\"tip\":0.5,\"transactionId\":\"T-1\"}"]})"
    "\n";
constexpr const char* kEcPayment = R"({"id":2,"call":"ec_payment","args":["12.34","T-2"]})" "\n";
constexpr const char* kAbort = R"({"id":3,"call":"card_payment_abort","args":[]})" "\n";

class HeadlessPayments : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sale needs ISV credentials; these are made up for the test.
    std::ofstream(dir_ / "settings.json")
        << R"({"vivaIsvClientId": "abcdefghijklmnopqrstuvwxyz0123456789abcdefghi.apps.vivapayments.com",)"
        << R"( "vivaIsvClientSecret": "Q7rT2mX9pL4vW8sK1nB6cY3hJ5dF0g"})";
  }

  // The reply (or error) line of every call, by id.
  std::map<int, Json> run(const std::string& input, const std::string& options = "") {
    fs::path in = dir_ / "input.jsonl";
    std::ofstream(in, std::ios::binary) << input;
    // The settings path goes in as an environment variable for this one command. Paths are quoted
    // for the shell, while options stays unquoted so that it splits into separate arguments.
    std::string command = "VAVEDEREZO_SETTINGS='" + (dir_ / "settings.json").string() + "' " +
                          std::string(build_paths::headlessRunner) + " --data-dir '" + (dir_ / "data").string() + "' " +
                          options + " < '" + in.string() + "' 2>'" + (dir_ / "stderr.txt").string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    // Read up to the end of the output before pclose, or a runner that is still writing would hit
    // a closed pipe.
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = ::pclose(pipe);
    // A runner killed by a signal has no exit status and gives -1, which no test expects.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::map<int, Json> byId;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
      // Throws on a line that is not JSON, so stray text on standard output fails the test.
      Json parsed = Json::parse(line);
      // Lines without an id are passed over; a second line with the same id would replace the
      // first.
      if (parsed.contains("id")) byId[parsed["id"].get<int>()] = parsed;
    }
    return byId;
  }
  std::string console() const {
    std::ifstream in(dir_ / "stderr.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  int exitCode = -1;
  vz::testing::ScratchDir dir_{"vz-headless-payments"};
};

TEST_F(HeadlessPayments, TheSimulatedSPosAppApprovesWithReceipts) {
  auto replies = run(kSPosPayment, "--s-pos-app approve");
  EXPECT_EQ(exitCode, 0);
  const Json& reply = replies[1]["reply"];
  // For card_payment 0 means approved, whereas ec_payment below reports success as 1.
  EXPECT_EQ(reply["status"], 0);
  EXPECT_EQ(reply["message"], nullptr);
  // The customer's receipt comes first and the merchant's second; the page relies on the position.
  ASSERT_EQ(reply["print"].size(), 2u);
  EXPECT_NE(reply["print"][0].get<std::string>().find("<Line>Kundenbeleg</Line>"), std::string::npos);
  EXPECT_NE(reply["print"][1].get<std::string>().find("<Line>Händlerbeleg</Line>"), std::string::npos);
  EXPECT_NE(reply["print"][0].get<std::string>().find("<Line>Betrag: 12,34 EUR</Line>"), std::string::npos);
  // Amounts come back as strings in hundredths: 12.34 becomes "1234".
  EXPECT_EQ(reply["amount"], "1234");
  // The tip of 0.5 that was sent returns in taxAmount as "50".
  EXPECT_EQ(reply["taxAmount"], "50");
  EXPECT_EQ(reply["transactionResult"], "APPROVED");
  std::vector<std::string> keys;
  // Json is the ordered variant of the library, so iteration gives the keys as the runner wrote
  // them and the comparison also pins their order.
  for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "message", "print", "resultCode", "errorMessage",
                                            "transactionResult", "transactionType", "resultState", "amount",
                                            "tipAmount", "taxAmount", "transactionData", "cardCircuit", "cardPAN",
                                            "merchant", "terminalId", "merchantReceiptXml", "customerReceiptXml"}));
}

TEST_F(HeadlessPayments, TheSimulatedSPosAppDeclinesOrAnswersNothing) {
  auto declined = run(kSPosPayment, "--s-pos-app decline");
  EXPECT_EQ(declined[1]["reply"]["status"], 5);
  EXPECT_EQ(declined[1]["reply"]["message"], "Karte abgelehnt");
  // The list keeps two places, so a missing receipt is null and does not shift the other one.
  EXPECT_EQ(declined[1]["reply"]["print"][1], nullptr) << "no merchant receipt for a declined payment";

  auto empty = run(kSPosPayment, "--s-pos-app empty");
  const Json& reply = empty[1]["reply"];
  // An app that answers nothing gives -1, distinct from the 5 of a decline, and the receipt fields
  // are still there as null.
  EXPECT_EQ(reply["status"], -1);
  EXPECT_EQ(reply["print"], Json::parse("[null,null]"));
  EXPECT_EQ(reply["customerReceiptXml"], nullptr);
}

TEST_F(HeadlessPayments, TheSimulatedVivaAppApprovesDeclinesAndCancelsEcPayments) {
  struct Case {
    const char* mode;
    int status;
    const char* message;
  } cases[] = {{"approve", 1, "Transaction approved"}, {"decline", 0, "Transaction declined"}, {"cancel", 2, "User canceled"}};
  for (const auto& c : cases) {
    // The abort follows in the same process and must succeed whichever way the payment ended.
    auto replies = run(std::string(kEcPayment) + kAbort, std::string("--payment-app ") + c.mode);
    EXPECT_EQ(replies[2]["reply"]["status"], c.status) << c.mode;
    EXPECT_EQ(replies[2]["reply"]["message"], c.message) << c.mode;
    EXPECT_EQ(replies[3]["reply"], Json::parse(R"({"status":200})")) << c.mode;
  }
  EXPECT_EQ(console().find("Q7rT2mX9pL4vW8sK1nB6cY3hJ5dF0g"), std::string::npos) << "the secret is never logged";
}

TEST_F(HeadlessPayments, WithoutSimulatorsTheDesktopsAnswersComeBack) {
  auto replies = run(std::string(kSPosPayment) + kEcPayment + kAbort +
                     R"({"id":4,"call":"card_payment_opi","args":["{}"]})" "\n" +
                     R"({"id":5,"call":"ec_payment_zvt","args":["{}"]})" "\n");
  // Calls that fail do not make the runner fail: it works through the input and ends with 0.
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(replies[1]["reply"].dump(),
            R"x({"status":500,"message":"MissingImplementation(No implementation found for method CONNECT on channel s_pos)","print":[]})x");
  EXPECT_EQ(replies[2]["reply"].dump(),
            R"({"status":0,"message":"MissingImplementation(No implementation found for method getCallbackScheme on )"
            R"x(channel viva_wallet_pos/methods)","transactionId":null})x");
  // The abort has no status to put the failure in, so it comes back as error and not as reply,
  // unlike the payments around it.
  EXPECT_EQ(replies[3]["error"],
            "MissingImplementation(No implementation found for method getCallbackScheme on channel viva_wallet_pos/methods)");
  EXPECT_EQ(replies[4]["reply"]["status"], 500);
  EXPECT_EQ(replies[5]["reply"]["status"], 500);
}

TEST_F(HeadlessPayments, AnUnknownSPosModeIsAUsageError) {
  // The input is empty because the option alone must end the run, with 2 where a normal run gives
  // 0.
  run("", "--s-pos-app sometimes");
  EXPECT_EQ(exitCode, 2);
}

}  // namespace
