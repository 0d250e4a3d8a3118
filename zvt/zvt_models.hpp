// The records the ZVT proxy passes around: amounts, the card the register is told about, and the
// result of a payment, refund or reversal carried out by the payment app.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vz::zvt {

struct AmountInfo {
  std::int64_t minorUnits = 0;  // 1250 is 12.50
  int currencyCode = 978;       // ISO 4217 numeric
  bool operator==(const AmountInfo&) const = default;
};

struct CardInfo {
  std::string maskedPan;  // "5412 **** **** 1234"
  std::string cardName;   // 7-bit ASCII
  int cardTypeId = 6;     // ZVT card type, 0..255

  // Every card the proxy reports carries the prefix 5412, whatever its brand; `last4` is padded
  // with "0" to four characters.
  static CardInfo templateCard(std::string cardName = "Debit Mastercard", int cardTypeId = 6,
                               std::string last4 = "1234");
  bool operator==(const CardInfo&) const = default;
};

struct PaymentResponse {
  AmountInfo amount;  // what the app reports
  int receiptNumber = 0;
  CardInfo card;
  std::optional<std::string> approvalCode;
  std::optional<std::string> referenceNumber;
  std::optional<std::string> rrn;
  bool operator==(const PaymentResponse&) const = default;
};

}  // namespace vz::zvt
