/*
 * Turns the register's APDU bytes into numbers and text, and numbers back into packed BCD. The
 * amount and receipt number readers first reduce the APDU to its data area with _apduData, then
 * look for a tag byte in it. Bytes behind a tag are decoded only after _looksLikeBcd accepts them,
 * because decodeBcdToInt takes any nibble. The encoder and the text formatters work on the
 * magnitude and deal with the sign separately.
 */
#include "zvt/zvt_protocol.hpp"

#include "engine/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace vz::zvt {
namespace {

constexpr std::uint8_t kAmountTag = 0x04;
constexpr std::uint8_t kCurrencyTag = 0x49;
constexpr std::uint8_t kReceiptNumberTag = 0x87;
constexpr int kEuro = 978;

bool carriesAmount(int code) { return code == 0x0601 || code == 0x060C || code == 0x0631; }

// The caller must have checked that from + count lies within data: the span is built without a
// bounds check.
std::optional<std::int64_t> bcdAt(const Bytes& data, std::size_t from, std::size_t count) {
  ByteSpan field(data.data() + from, count);
  if (!ZvtProtocol::_looksLikeBcd(field)) return std::nullopt;
  return ZvtProtocol::decodeBcdToInt(field);
}

// |value| without the overflow of negating the smallest int64.
std::uint64_t magnitude(std::int64_t value) {
  // Unsigned subtraction wraps modulo 2^64, so -5 gives 5 and the smallest int64 gives 2^63, which
  // an int64 could not hold.
  return value < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(value)
                   : static_cast<std::uint64_t>(value);
}

}  // namespace

std::optional<std::string_view> ZvtProtocol::commandName(std::uint8_t classByte,
                                                         std::uint8_t instructionByte) {
  switch (classByte << 8 | instructionByte) {
    case 0x0501: return "Status Enquiry";
    case 0x0600: return "Registration";
    case 0x0601: return "Payment";
    case 0x0602: return "Log Off";
    case 0x060C: return "Refund (legacy)";
    case 0x0610: return "Send Totals";
    case 0x061E: return "End of Day";
    case 0x0620: return "Repeat Receipt";
    case 0x0630: return "Reversal";
    case 0x0631: return "Refund";
    case 0x0650: return "End of Day";
    case 0x06B0: return "Abort";
    default: return std::nullopt;
  }
}

Bytes ZvtProtocol::_apduData(ByteSpan apdu) {
  const std::size_t length = apdu.size();
  if (length <= 2) return {};
  if (apdu[2] != 0xFF) {
    // 06 01 07 04 00 00 00 00 12 50 has ten bytes, 7 + 3, so the seven bytes after the length byte
    // are the data.
    if (length == std::size_t(apdu[2]) + 3) return Bytes(apdu.begin() + 3, apdu.end());
    return Bytes(apdu.begin() + 2, apdu.end());
  }
  // An extended header that ends before byte 5 has no data; begin() + 5 would lie past the end.
  if (length < 5) return {};
  return Bytes(apdu.begin() + 5, apdu.end());
}

std::size_t ZvtProtocol::apduDataLength(ByteSpan apdu) { return _apduData(apdu).size(); }

std::optional<AmountInfo> ZvtProtocol::extractAmount(std::uint8_t classByte,
                                                     std::uint8_t instructionByte, ByteSpan apdu) {
  if (!carriesAmount(classByte << 8 | instructionByte)) return std::nullopt;
  const Bytes data = _apduData(apdu);
  if (data.empty()) return std::nullopt;
  // Read before the amount, since every return below needs it, wherever the 49 field stands in the
  // data.
  const int currency = _parseCurrency(data).value_or(kEuro);
  const std::size_t size = data.size();

  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != kAmountTag) continue;
    // The form with a length byte goes first: 04 06 00 00 00 00 12 50 is 1250, but read without it
    // the amount would be 06 00 00 00 00 12. If this form does not fit, the 06 may itself be the
    // first amount byte, which the next test covers.
    if (i + 1 < size && data[i + 1] == 0x06 && size >= i + 8) {
      if (auto value = bcdAt(data, i + 2, 6)) return AmountInfo{*value, currency};
    }
    if (size >= i + 7) {
      if (auto value = bcdAt(data, i + 1, 6)) return AmountInfo{*value, currency};
    }
  }
  // Reached when no 04 was followed by six BCD bytes. The untagged readings come last, so they
  // cannot hide a tagged amount.
  if (size >= 6) {
    if (auto value = bcdAt(data, 0, 6)) return AmountInfo{*value, currency};
  }
  if (size >= 7) {
    if (auto value = bcdAt(data, 1, 6)) return AmountInfo{*value, currency};
  }
  return std::nullopt;
}

std::optional<int> ZvtProtocol::_parseCurrency(ByteSpan data) {
  const std::size_t size = data.size();
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != kCurrencyTag) continue;
    // 49 02 09 78 gives 978. Tried first because 02 09 is BCD too and would otherwise be read as
    // 209. The size test precedes subspan, which must stay inside the data.
    if (i + 1 < size && data[i + 1] == 0x02 && size >= i + 4 && _looksLikeBcd(data.subspan(i + 2, 2))) {
      return static_cast<int>(decodeBcdToInt(data.subspan(i + 2, 2)));
    }
    if (size >= i + 3 && _looksLikeBcd(data.subspan(i + 1, 2))) {
      return static_cast<int>(decodeBcdToInt(data.subspan(i + 1, 2)));
    }
  }
  return std::nullopt;
}

std::optional<int> ZvtProtocol::parseReceiptNumber(ByteSpan apdu) {
  const Bytes data = _apduData(apdu);
  const auto tag = std::find(data.begin(), data.end(), kReceiptNumberTag);
  if (tag == data.end()) return std::nullopt;
  const std::size_t start = std::size_t(tag - data.begin()) + 1;
  // The tag may be the last byte; start then equals the size and nothing follows.
  const std::size_t following = data.size() - start;
  if (following == 0) return std::nullopt;
  ByteSpan all(data);
  if (following >= 2 && _looksLikeBcd(all.subspan(start, 2))) {
    return static_cast<int>(decodeBcdToInt(all.subspan(start, 2)));
  }
  if (following >= 3 && data[start] == 0x02 && _looksLikeBcd(all.subspan(start + 1, 2))) {
    return static_cast<int>(decodeBcdToInt(all.subspan(start + 1, 2)));
  }
  return std::nullopt;
}

Bytes ZvtProtocol::encodeIntToBcd(std::int64_t value, int byteCount) {
  if (byteCount <= 0) return {};
  const std::size_t digitCount = std::size_t(byteCount) * 2;
  std::string digits = std::to_string(magnitude(value));
  // 12345 in two bytes has five digits for four places and becomes 99 99.
  if (digits.size() > digitCount) {
    digits.assign(digitCount, '9');
  } else {
    // Left padding makes the digit count exactly twice byteCount, so the loop below can read
    // pairs: 1250 in three bytes is "001250", then 00 12 50.
    digits.insert(0, digitCount - digits.size(), '0');
  }
  Bytes out;
  out.reserve(std::size_t(byteCount));
  for (std::size_t i = 0; i < digitCount; i += 2) {
    out.push_back(static_cast<std::uint8_t>((digits[i] - '0') << 4 | (digits[i + 1] - '0')));
  }
  return out;
}

std::int64_t ZvtProtocol::decodeBcdToInt(ByteSpan bytes) {
  // Unsigned arithmetic: a long run of bytes wraps instead of overflowing.
  std::uint64_t result = 0;
  // Each byte adds two decimal digits: 12 50 goes from 0 to 12, then to 12 × 100 + 50 = 1250.
  for (std::uint8_t b : bytes) result = result * 100 + (b >> 4) * 10 + (b & 0x0F);
  return static_cast<std::int64_t>(result);
}

// An empty span passes, so callers check the length themselves.
bool ZvtProtocol::_looksLikeBcd(ByteSpan bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](std::uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; });
}

std::string ZvtProtocol::formatMinorUnits(std::int64_t minorUnits) {
  const std::uint64_t absolute = magnitude(minorUnits);
  const std::uint64_t cents = absolute % 100;
  // The sign comes from the original value, as the whole part may be 0: -5 gives "-0,05".
  std::string text = minorUnits < 0 ? "-" : "";
  text += std::to_string(absolute / 100);
  text += ',';
  text += char('0' + cents / 10);
  text += char('0' + cents % 10);
  return text;
}

std::string ZvtProtocol::currencyLabel(int currencyCode) {
  switch (currencyCode) {
    case 978: return "EUR";
    case 840: return "USD";
    case 826: return "GBP";
    case 756: return "CHF";
    default: break;
  }
  std::string digits = std::to_string(magnitude(currencyCode));
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return currencyCode < 0 ? "-" + digits : digits;
}

std::string ZvtProtocol::formatAmount(const AmountInfo& amount) {
  return currencyLabel(amount.currencyCode) + " " + formatMinorUnits(amount.minorUnits);
}

std::string ZvtProtocol::hexByte(int value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Keeps the low eight bits, so both table indexes stay within 0 to 15; -1 gives "FF".
  const auto v = static_cast<unsigned>(value) & 0xFF;
  return {kDigits[v >> 4], kDigits[v & 0x0F]};
}

std::string ZvtProtocol::hex(ByteSpan bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += ' ';
    text += hexByte(bytes[i]);
  }
  return text;
}

std::string ZvtProtocol::toAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const utf8::CodePoint next = utf8::decode(text, at);
    out += next.value < 0x80 ? char(next.value) : '?';
    // Advances by the whole sequence, so a two-byte character such as "é" yields one "?" and not
    // two.
    at += next.length;
  }
  return out;
}

}  // namespace vz::zvt
