/*
 * Sends the connect and payment requests to the S-POS channel and converts between channel maps
 * and typed results. connect and startPayment build an argument map, wait for the reply and pass
 * it to the matching fromMap, which reads the common part through readCommon. The transaction
 * fields are driven by one table, used by both fromMap and toMap, so the two directions share
 * their keys. Missing values are tolerated, while a value of the wrong type throws.
 */
#include "channels/s_pos.hpp"

#include "channels/channel_names.hpp"
#include "engine/channels.hpp"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace vz {
namespace {

using Field = std::optional<std::string> SPosTransactionResult::*;

// The thirteen fields of a transaction result with their answer keys, in the app's order.
constexpr std::array<std::pair<const char*, Field>, 13> kTransactionFields{{
    {"transactionResult", &SPosTransactionResult::transactionResult},
    {"transactionType", &SPosTransactionResult::transactionType},
    {"resultState", &SPosTransactionResult::resultState},
    {"amount", &SPosTransactionResult::amount},
    {"tipAmount", &SPosTransactionResult::tipAmount},
    {"taxAmount", &SPosTransactionResult::taxAmount},
    {"transactionData", &SPosTransactionResult::transactionData},
    {"cardCircuit", &SPosTransactionResult::cardCircuit},
    {"cardPAN", &SPosTransactionResult::cardPAN},
    {"merchant", &SPosTransactionResult::merchant},
    {"terminalId", &SPosTransactionResult::terminalId},
    {"merchantReceiptXml", &SPosTransactionResult::merchantReceiptXml},
    {"customerReceiptXml", &SPosTransactionResult::customerReceiptXml},
}};

std::runtime_error typeFailure(const std::string& what) {
  return std::runtime_error("TypeError: S-POS answer: " + what);
}

// No answer reads as an empty map; anything else must be a map.
const Value& answerMap(const Value& answer) {
  // Static because a reference to it is returned; otherwise the reference is to the caller's own
  // answer, which must outlive its use.
  static const Value kEmpty = Value::object();
  if (answer.is_null()) return kEmpty;
  if (!answer.is_object()) throw typeFailure("expected a map, got " + std::string(answer.type_name()));
  return answer;
}

// An empty text stays a present value, distinct from none.
std::optional<std::string> optionalText(const Value& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw typeFailure("\"" + std::string(key) + "\" is not a text");
  return it->get<std::string>();
}

Value connectArguments() { return Value{{"appId", "TESTCLIENT"}}; }

// Amounts are passed on as the text given, with no check or conversion; type, currency and
// language are fixed.
Value paymentArguments(std::string amount, std::string taxAmount, std::string transactionId) {
  return Value{{"transactionType", "CardPayment"}, {"currencyIso", "EUR"},
               {"amount", std::move(amount)},      {"taxAmount", std::move(taxAmount)},
               {"transactionId", std::move(transactionId)}, {"languageCode", "de"}};
}

// Writes none as null so the key stays in the map; optionalText reads it back as none.
Value textOrNull(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

void readCommon(const Value& map, SPosResult& result) {
  // Absent or null leaves resultCode at the value the result was created with.
  if (auto it = map.find("resultCode"); it != map.end() && !it->is_null()) {
    if (!it->is_number_integer()) throw typeFailure("\"resultCode\" is not an integer");
    // Tested before the conversion, since a larger unsigned number would not keep its value as an
    // int64.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
      throw typeFailure("\"resultCode\" is out of range");
    }
    result.resultCode = it->get<std::int64_t>();
  }
  result.errorMessage = optionalText(map, "errorMessage");
}

}  // namespace

Value SPosResult::toMap() const {
  return Value{{"resultCode", resultCode}, {"errorMessage", textOrNull(errorMessage)}};
}

SPosConnectResult SPosConnectResult::fromMap(const Value& answer) {
  SPosConnectResult result;
  readCommon(answerMap(answer), result);
  return result;
}

Value SPosTransactionResult::toMap() const {
  // The base call supplies resultCode and errorMessage; the table adds thirteen more keys, fifteen
  // in total.
  Value map = SPosResult::toMap();
  // The table entry points to the member to write, so a new field needs an entry there to take
  // part in both directions.
  for (const auto& [key, field] : kTransactionFields) map[key] = textOrNull(this->*field);
  return map;
}

SPosTransactionResult SPosTransactionResult::fromMap(const Value& answer) {
  const Value& map = answerMap(answer);
  SPosTransactionResult result;
  readCommon(map, result);
  // Stops at the first field of the wrong type, and the partly filled result is lost.
  for (const auto& [key, field] : kTransactionFields) result.*field = optionalText(map, key);
  return result;
}

asio::awaitable<SPosConnectResult> SPos::connect() {
  const Value answer = co_await MethodChannel(channel_names::kSPos).invoke("CONNECT", connectArguments());
  co_return SPosConnectResult::fromMap(answer);
}

asio::awaitable<SPosTransactionResult> SPos::startPayment(std::string amount, std::string taxAmount,
                                                          std::string transactionId) {
  const Value answer = co_await MethodChannel(channel_names::kSPos)
                           .invoke("START_PAYMENT", paymentArguments(std::move(amount), std::move(taxAmount),
                                                                     std::move(transactionId)));
  co_return SPosTransactionResult::fromMap(answer);
}

}  // namespace vz
