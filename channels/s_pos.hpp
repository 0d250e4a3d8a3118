// The S-POS payment app, driven over the platform channel "s_pos": connect to the app and start a
// card payment; the app's answer maps become result records that the page gets back unchanged.
#pragma once

#include "engine/value.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vz {

struct SPosResult {
  std::int64_t resultCode = -1;  // -1 when the app gave none
  std::optional<std::string> errorMessage;

  // {"resultCode": integer, "errorMessage": text or null}
  Value toMap() const;
};

struct SPosConnectResult : SPosResult {
  // Throws std::runtime_error (a type failure) when the answer is not a map, "resultCode" is not
  // an integer or "errorMessage" not a text. Null (no answer) reads as an empty map.
  static SPosConnectResult fromMap(const Value& answer);
};

struct SPosTransactionResult : SPosResult {
  // Each a text or null, in the order of the app's answer keys of the same names.
  std::optional<std::string> transactionResult;
  std::optional<std::string> transactionType;
  std::optional<std::string> resultState;
  std::optional<std::string> amount;
  std::optional<std::string> tipAmount;
  std::optional<std::string> taxAmount;
  std::optional<std::string> transactionData;
  std::optional<std::string> cardCircuit;
  std::optional<std::string> cardPAN;
  std::optional<std::string> merchant;
  std::optional<std::string> terminalId;
  std::optional<std::string> merchantReceiptXml;  // the receipts as the app formats them (XML)
  std::optional<std::string> customerReceiptXml;

  // The two keys of SPosResult, then the thirteen fields; nulls stay in the map.
  Value toMap() const;
  // As SPosConnectResult::fromMap, and each of the thirteen fields must be a text or absent.
  static SPosTransactionResult fromMap(const Value& answer);
};

class SPos {
 public:
  // "CONNECT" with {"appId": "TESTCLIENT"}.
  static asio::awaitable<SPosConnectResult> connect();
  // "START_PAYMENT" with the amounts as the caller wrote them (minor units without decimals).
  static asio::awaitable<SPosTransactionResult> startPayment(std::string amount, std::string taxAmount,
                                                             std::string transactionId);
};

}  // namespace vz
