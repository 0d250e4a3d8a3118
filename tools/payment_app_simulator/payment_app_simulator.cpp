#include "tools/payment_app_simulator/payment_app_simulator.hpp"

#include "channels/channel_names.hpp"
#include "engine/async/timers.hpp"
#include "engine/channels.hpp"
#include "engine/debug_log.hpp"

#include <chrono>
#include <cstdio>
#include <memory>

namespace vz::tools {
namespace {

constexpr const char* kCallbackScheme = "vivapaysim://result";

// The simulated card and terminal; every approval is paid with this card.
constexpr const char* kCardType = "VISA";
constexpr const char* kAccountNumber = "4111 11** **** 1111";
constexpr const char* kTerminalId = "16000001";
constexpr const char* kApplicationId = "A0000000031010";
constexpr int kCurrencyEuro = 978;
// The app writes its local time with the offset of the shop's zone.
constexpr auto kZoneOffset = std::chrono::hours(1);

struct SimulatorState {
  PaymentAppMode mode;
  std::chrono::milliseconds delay;
  int transactions = 0;  // numbers the simulated transactions
};

// Percent-encodes a query value the way the app does; "*" stays as it is.
std::string encode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a byte of 0x80 or above would be negative in a signed char, and the
  // shift below would index outside kHex. Text is encoded byte by byte, so a blank becomes %20 and
  // a UTF-8 "é" becomes %C3%A9.
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.' || c == '~' || c == '*';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// The width is a minimum filled with zeros: padded(7, 6) gives "000007", while a value with more
// digits is written in full.
std::string padded(long long value, int width) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*lld", width, value);
  return buffer;
}

// Now as the app writes it: "2024-03-03T14:05:09.123+01:00". The "+" stays unescaped in the
// callback, as the real app sends it, so the reader's form decoding turns it into a blank.
std::string transactionDateNow() {
  using namespace std::chrono;
  auto local = floor<milliseconds>(system_clock::now() + kZoneOffset);
  auto day = floor<days>(local);
  year_month_day date{day};
  hh_mm_ss time{local - day};
  char buffer[96];  // room for any value of the fields, not only a real date
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lld+01:00",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long long>(time.hours().count()),
                static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()),
                static_cast<long long>(time.subseconds().count()));
  return buffer;
}

std::string approval(SimulatorState& state, const std::string& method, const Value& arguments) {
  std::string base = std::string(kCallbackScheme) + "?status=success";
  // An abort returns before the counter moves, so it uses up no transaction number.
  if (method == "abortRequest") return base + "&message=" + encode("Transaction aborted");

  // Counting before use makes the first transaction number 1: referenceNumber 100001, rrn
  // 409000000001, authorisationCode 000001.
  const int n = ++state.transactions;
  // Stays 0 when the amount is absent or not an integer; the text "1234" is also reported as 0.
  std::int64_t amount = 0;
  if (auto it = arguments.find("amount"); it != arguments.end() && it->is_number_integer()) {
    amount = it->get<std::int64_t>();
  }
  std::string clientTransactionId;
  if (auto it = arguments.find("clientTransactionId"); it != arguments.end() && it->is_string()) {
    clientTransactionId = it->get<std::string>();
  }
  std::string message = method == "cancelRequest" ? "Refund approved" : "Transaction approved";
  return base + "&message=" + encode(message) +
         "&clientTransactionId=" + encode(clientTransactionId) +
         "&amount=" + std::to_string(amount) + "&tipAmount=0" +
         "&currency=" + std::to_string(kCurrencyEuro) +
         "&accountNumber=" + encode(kAccountNumber) + "&cardType=" + encode(kCardType) +
         "&referenceNumber=" + std::to_string(100000 + n) + "&rrn=4090" + padded(n, 8) +
         "&authorisationCode=" + padded(n, 6) + "&tid=" + kTerminalId + "&aid=" + kApplicationId +
         "&verificationMethod=CHIP-PIN" + "&transactionId=" + "5a1e0000-0000-4000-8000-" + padded(n, 12) +
         "&transactionDate=" + transactionDateNow();
}

// Outside approve the method makes no difference: in decline mode an abortRequest fails just like
// a sale, and the counter stays where it is.
std::string answerFor(SimulatorState& state, const std::string& method, const Value& arguments) {
  switch (state.mode) {
    case PaymentAppMode::approve:
      return approval(state, method, arguments);
    case PaymentAppMode::decline:
      return std::string(kCallbackScheme) + "?status=fail&message=" + encode("Transaction declined");
    case PaymentAppMode::cancel:
      // The app reports a customer who backed out with its error code in plain text.
      return std::string(kCallbackScheme) + "?status=fail&message=Transaction canceled (-4) USER_CANCEL";
    case PaymentAppMode::empty:
      return "";
    case PaymentAppMode::malformed:
      // The "[" opens a bracketed host that is never closed, so a URI parser rejects the text
      // although it contains status=success.
      return "vivapaysim://[result?status=success";
  }
  return "";
}

const char* modeName(PaymentAppMode mode) {
  switch (mode) {
    case PaymentAppMode::approve:
      return "approve";
    case PaymentAppMode::decline:
      return "decline";
    case PaymentAppMode::cancel:
      return "cancel";
    case PaymentAppMode::empty:
      return "empty";
    case PaymentAppMode::malformed:
      return "malformed";
  }
  return "?";
}

}  // namespace

std::optional<PaymentAppMode> parsePaymentAppMode(const std::string& text) {
  if (text == "approve") return PaymentAppMode::approve;
  if (text == "decline") return PaymentAppMode::decline;
  if (text == "cancel") return PaymentAppMode::cancel;
  if (text == "empty") return PaymentAppMode::empty;
  if (text == "malformed") return PaymentAppMode::malformed;
  return std::nullopt;
}

void installPaymentAppSimulator(PaymentAppMode mode, std::chrono::milliseconds delay) {
  auto state = std::make_shared<SimulatorState>(SimulatorState{mode, delay});
  channels().setMethodHandler(
      channel_names::kVivaWalletPos,
      [state](const std::string& method, const Value& arguments) -> asio::awaitable<Value> {
        // Answered ahead of the delay and whatever the mode.
        if (method == "getCallbackScheme") co_return Value(kCallbackScheme);
        if (method != "saleRequest" && method != "cancelRequest" && method != "abortRequest") {
          throw MissingImplementation(method, channel_names::kVivaWalletPos);
        }
        // Both parameters are references, and a coroutine frame keeps just the reference. The
        // copies are taken before the wait because the caller's objects may be gone when the timer
        // resumes this code.
        const std::string name = method;
        const Value request = arguments;
        // Never the arguments: an ISV sale carries the client secret.
        debugLog("Payment-app simulator: " + name + " received, answering '" +
                 modeName(state->mode) + "' in " + std::to_string(state->delay.count()) + " ms");
        // The customer takes time at the terminal; the loop keeps running meanwhile.
        co_await sleepFor(state->delay);
        // Built after the wait, so transactionDate shows when the answer is given, and overlapping
        // requests are numbered in the order their delays end.
        co_return Value(answerFor(*state, name, request));
      });
}

}  // namespace vz::tools
