/*
 * Plays the payment app behind the S-POS channel, answering from a fixed mode without any wait.
 * The handler filters the method name, then payment builds the answer from the request's texts,
 * while receiptXml and receiptAmount lay out the receipts. Mode and transaction counter sit in one
 * state owned by the handler, so the numbering runs on across payments until the simulator is
 * installed again.
 */
#include "tools/s_pos_app_simulator/s_pos_app_simulator.hpp"

#include "channels/channel_names.hpp"
#include "engine/channels.hpp"
#include "engine/debug_log.hpp"

#include <cstdio>
#include <memory>

namespace vz::tools {
namespace {

// The simulated card, merchant and terminal of every payment.
constexpr const char* kCardCircuit = "GIROCARD";
constexpr const char* kCardPan = "672559XXXXXXXXX1234";
constexpr const char* kMerchant = "Simulierter Händler";
constexpr const char* kTerminalId = "52000001";
constexpr int kDeclinedResultCode = 5;

struct SimulatorState {
  SPosAppMode mode;
  int transactions = 0;  // numbers the simulated transactions
};

// A field that is missing or not a string reads as empty text, so a numeric amount of 1234 comes
// back as "".
std::string text(const Value& arguments, const char* key) {
  if (auto it = arguments.find(key); it != arguments.end() && it->is_string()) return it->get<std::string>();
  return "";
}

// "1234" (minor units) as the receipt shows it: "12,34 EUR".
std::string receiptAmount(const std::string& minorUnits) {
  long long cents = 0;
  // Works digit by digit: "1234" gives "12,34 EUR" and "5" gives "0,05 EUR". Text with any other
  // character is shown as it came, "12.5" as "12.5 ct".
  for (char c : minorUnits) {
    if (c < '0' || c > '9') return minorUnits + " ct";
    cents = cents * 10 + (c - '0');
    // Checked after each digit, so the value multiplied by ten is never above a trillion and
    // cannot overflow; larger amounts fall back to the raw text.
    if (cents > 1'000'000'000'000LL) return minorUnits + " ct";
  }
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%lld,%02lld EUR", cents / 100, cents % 100);
  return buffer;
}

// XML text of a receipt as the app hands it over: one line per element.
std::string receiptXml(const char* title, const std::string& amount, const std::string& transactionId,
                       const char* outcome) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + "<Receipt>\n" +
         "  <Line>" + title + "</Line>\n" +
         "  <Line>" + kMerchant + "</Line>\n" +
         "  <Line>Terminal-ID: " + kTerminalId + "</Line>\n" +
         "  <Line>Vorgang: " + transactionId + "</Line>\n" +
         "  <Line>" + kCardCircuit + " " + kCardPan + "</Line>\n" +
         "  <Line>Betrag: " + receiptAmount(amount) + "</Line>\n" +
         "  <Line>" + outcome + "</Line>\n" +
         "</Receipt>\n";
}

Value payment(SimulatorState& state, const Value& arguments) {
  // Declined payments are counted too, so they take trace numbers from the same sequence as
  // approved ones.
  const int n = ++state.transactions;
  const std::string amount = text(arguments, "amount");
  const std::string taxAmount = text(arguments, "taxAmount");
  const std::string transactionId = text(arguments, "transactionId");
  const bool approved = state.mode == SPosAppMode::approve;
  char transactionData[64];
  // The field is JSON inside a string, not a nested object; payment 7 gives trace "000007" and
  // receipt "0007".
  std::snprintf(transactionData, sizeof transactionData, "{\"trace\":\"%06d\",\"receipt\":\"%04d\"}", n, n);

  // The request's transactionId appears only on the receipts, not as a field here. Both branches
  // of errorMessage are wrapped in Value because the conditional operator needs one common type
  // for null and text.
  Value answer{{"resultCode", approved ? 0 : kDeclinedResultCode},
               {"errorMessage", approved ? Value(nullptr) : Value("Karte abgelehnt")},
               {"transactionResult", approved ? "APPROVED" : "DECLINED"},
               {"transactionType", text(arguments, "transactionType")},
               {"resultState", approved ? "SUCCESS" : "FAILURE"},
               {"amount", amount},
               {"tipAmount", "0"},
               {"taxAmount", taxAmount},
               {"transactionData", transactionData},
               {"cardCircuit", kCardCircuit},
               {"cardPAN", kCardPan},
               {"merchant", kMerchant},
               {"terminalId", kTerminalId}};
  // On a decline the key merchantReceiptXml is absent, not null.
  if (approved) {
    answer["merchantReceiptXml"] = receiptXml("Händlerbeleg", amount, transactionId, "Zahlung erfolgt");
    answer["customerReceiptXml"] = receiptXml("Kundenbeleg", amount, transactionId, "Zahlung erfolgt");
  } else {
    // A declined payment leaves the merchant nothing to keep.
    answer["customerReceiptXml"] = receiptXml("Kundenbeleg", amount, transactionId, "Zahlung abgelehnt");
  }
  return answer;
}

}  // namespace

std::optional<SPosAppMode> parseSPosAppMode(const std::string& text) {
  if (text == "approve") return SPosAppMode::approve;
  if (text == "decline") return SPosAppMode::decline;
  if (text == "empty") return SPosAppMode::empty;
  return std::nullopt;
}

void installSPosAppSimulator(SPosAppMode mode) {
  auto state = std::make_shared<SimulatorState>(SimulatorState{mode});
  channels().setMethodHandler(
      channel_names::kSPos, [state](const std::string& method, const Value& arguments) -> asio::awaitable<Value> {
        // Checked before the mode, so an unknown method fails in empty mode as well.
        if (method != "CONNECT" && method != "START_PAYMENT") throw MissingImplementation(method, channel_names::kSPos);
        debugLog("S-POS app simulator: " + method + " received");
        if (state->mode == SPosAppMode::empty) co_return nullptr;
        // Decline mode still connects; only START_PAYMENT is refused.
        if (method == "CONNECT") co_return Value{{"resultCode", 0}, {"errorMessage", nullptr}};
        co_return payment(*state, arguments);
      });
}

}  // namespace vz::tools
