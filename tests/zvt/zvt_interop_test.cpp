// The terminal against the independent register simulator and the payment-app simulator: whole
// dialogues, bare and STX-framed, as an integrator would run them.
#include "tests/zvt/zvt_test_support.hpp"
#include "tools/payment_app_simulator/payment_app_simulator.hpp"
#include "tools/zvt_register_simulator/register_simulator.hpp"

#include <gtest/gtest.h>

namespace vz::testing {
namespace {

// Each test installs the payment app in one mode, runs the register simulator against the
// fixture's server and judges the exit code together with the recorded payments, reversals and log
// lines. The parameter chooses the framing, so each dialogue must end alike in both forms.
class Interop : public ZvtServerTest, public ::testing::WithParamInterface<bool> {
 protected:
  int runSimulator(std::vector<std::string> commands) {
    std::vector<std::string> arguments = {"--port", std::to_string(port), "--trailing-wait", "0.4", "--timeout", "20"};
    if (GetParam()) arguments.push_back("--stx");
    arguments.insert(arguments.end(), commands.begin(), commands.end());
    auto commandLine = regsim::parseCommandLine(arguments);
    // The callbacks write into this fixture while the dialogue runs; runTask hands back the
    // simulator's exit code, so out and err are filled by the time a test reads them.
    return runTask(regsim::runRegisterSimulator(
        std::move(commandLine), [this](const std::string& l) { out.push_back(l); },
        [this](const std::string& l) { err.push_back(l); }));
  }
  // Output comes first and errors after it, so the text does not show how the two were
  // interleaved.
  std::string transcript() const {
    std::string all;
    for (const auto& l : out) all += l + "\n";
    for (const auto& l : err) all += "ERR " + l + "\n";
    return all;
  }
  std::vector<std::string> out;
  std::vector<std::string> err;
};

TEST_P(Interop, RegistrationPaymentReversalAndReceiptAllEndPositive) {
  tools::installPaymentAppSimulator(tools::PaymentAppMode::approve, std::chrono::milliseconds(50));
  const int exit = runSimulator({"register", "pay", "12.50", "reverse", "--receipt", "2", "status", "receipt",
                                 "totals", "logoff"});
  EXPECT_EQ(exit, regsim::kExitAllPositive) << transcript();
  EXPECT_EQ(payments, (std::vector<double>{12.5}));
  // The command line gives the reversal just receipt number 2; the 12.5 must come from the payment
  // made before. Comparing doubles exactly works because 12.5 has an exact binary form.
  EXPECT_EQ(reversals, (std::vector<std::pair<double, int>>{{12.5, 2}}));
  EXPECT_TRUE(hasLog("Aktion: Reversal – Belegnr. 2"));
  // A lost acknowledgement or a wrong check byte is looked for in the log by line prefix, in
  // addition to the exit code.
  EXPECT_FALSE(std::any_of(logs.begin(), logs.end(), [](const std::string& l) {
    return l.rfind("Timeout oder Fehler", 0) == 0 || l.rfind("LRC falsch", 0) == 0;
  })) << transcript();
}

TEST_P(Interop, DeclinedPaymentEndsNegativeWithSystemError) {
  tools::installPaymentAppSimulator(tools::PaymentAppMode::decline, std::chrono::milliseconds(50));
  EXPECT_EQ(runSimulator({"pay", "5.00"}), regsim::kExitDialogueFailed) << transcript();
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& l) {
    return l.rfind("Zahlung fehlgeschlagen: VivaPaymentFailure(143): ", 0) == 0;
  }));
}

TEST_P(Interop, CancelledPaymentEndsNegativeWithUserCancel) {
  tools::installPaymentAppSimulator(tools::PaymentAppMode::cancel, std::chrono::milliseconds(50));
  EXPECT_EQ(runSimulator({"pay", "5.00"}), regsim::kExitDialogueFailed) << transcript();
  // A decline ends with the same exit code, so the failure number tells the two apart: 142 here,
  // 143 there.
  EXPECT_TRUE(hasLog("Zahlung fehlgeschlagen: VivaPaymentFailure(142): User canceled"));
}

INSTANTIATE_TEST_SUITE_P(Framing, Interop, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Stx" : "Bare"; });

}  // namespace
}  // namespace vz::testing
