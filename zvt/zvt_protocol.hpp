// Reading the register's APDUs (command code, data area, amount, currency, receipt number), the
// packed BCD numbers ZVT uses, and the amount and byte formats of log lines and receipts.
// Pure functions: no state, no I/O, never fail on short or malformed input.
#pragma once

#include "zvt/zvt_models.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vz::zvt {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

struct ZvtProtocol {
  // The name a command code carries in log lines ("Payment" for 06 01), or none.
  static std::optional<std::string_view> commandName(std::uint8_t classByte,
                                                     std::uint8_t instructionByte);

  // The data area of a whole APDU, as a fresh copy. A length byte that does not match the APDU's
  // size makes the data area start at the length byte; the extended form (FF, 16-bit length low
  // byte first) takes everything from byte 5 whether or not the length matches.
  static Bytes _apduData(ByteSpan apdu);
  static std::size_t apduDataLength(ByteSpan apdu);

  // Only payment (06 01) and the refunds (06 0C, 06 31) carry an amount. Accepts the tag 04 with
  // six BCD bytes, the tag with a length byte 06 before them, or a bare six-byte BCD amount at the
  // start of the data (with or without one leading byte). Currency 978 unless a 49 field says else.
  static std::optional<AmountInfo> extractAmount(std::uint8_t classByte,
                                                 std::uint8_t instructionByte, ByteSpan apdu);
  static std::optional<int> _parseCurrency(ByteSpan data);
  static std::optional<int> parseReceiptNumber(ByteSpan apdu);

  // Packed BCD of |value| in exactly `byteCount` bytes. A value wider than the field saturates to
  // the largest value the field holds (all digits 9): the register's fixed-length fields must keep
  // their length, and an all-nines value is visibly out of range where a cut one would look real.
  static Bytes encodeIntToBcd(std::int64_t value, int byteCount);
  // Nibbles are not validated: 1A counts as 1 × 10 + 10 = 20.
  static std::int64_t decodeBcdToInt(ByteSpan bytes);
  static bool _looksLikeBcd(ByteSpan bytes);

  static std::string formatMinorUnits(std::int64_t minorUnits);  // 1250 → "12,50"
  static std::string currencyLabel(int currencyCode);             // 978 → "EUR", 49 → "049"
  static std::string formatAmount(const AmountInfo& amount);      // "EUR 12,50"
  static std::string hexByte(int value);                          // "0A"
  static std::string hex(ByteSpan bytes);                         // "06 01 07"

  // Text for the register, which reads 7-bit ASCII only: every character outside it (one UTF-8
  // sequence, or one byte that is not valid UTF-8) becomes one "?".
  static std::string toAscii(std::string_view text);
};

}  // namespace vz::zvt
