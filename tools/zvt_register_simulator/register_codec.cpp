/*
 * Builds the messages a cash register sends to a ZVT terminal, together with the hex, BCD and
 * amount conversions they need. Each command function puts its data area together and hands it to
 * makeApdu(), which sets class, instruction and length in front; stxFrame() can then wrap a
 * finished APDU with a start byte, its length and a check byte. decodeBcd() and parseAmount()
 * answer bad input with an empty optional, while hexToBytes(), encodeBcd(), makeApdu() and
 * stxFrame() throw std::invalid_argument.
 */
#include "tools/zvt_register_simulator/register_codec.hpp"

#include <stdexcept>

namespace vz::regsim {
namespace {

// Registration: the register prints receipts itself, wants intermediate status and print lines.
constexpr std::uint8_t kRegistrationConfig = 0x8E;

// Leads the data of registration, refund, reversal, status enquiry, repeat receipt, totals and end
// of day; payment, abort and log off go without it.
const Bytes kPassword = {0x00, 0x00, 0x00};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The spans may point at temporaries, as in registrationApdu(): those live until the calling
// expression ends, and the bytes are copied before that.
Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// An amount of 1250 with currency 978 gives 04 00 00 00 00 12 50 49 09 78. A negative amount turns
// into a huge number in the cast, which encodeBcd() refuses.
Bytes amountBmps(std::int64_t minorUnits, int currency) {
  Bytes amount = encodeBcd(static_cast<std::uint64_t>(minorUnits), 6);
  Bytes code = encodeBcd(static_cast<std::uint64_t>(currency), 2);
  Bytes out{0x04};
  out.insert(out.end(), amount.begin(), amount.end());
  out.push_back(0x49);
  out.insert(out.end(), code.begin(), code.end());
  return out;
}

}  // namespace

Bytes hexToBytes(std::string_view hex) {
  Bytes out;
  // The first digit of a pair waits here; -1 means that none is waiting. Spaces are skipped even
  // inside a pair, so "0 6" gives 06.
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    int digit = hexDigit(c);
    if (digit < 0) throw std::invalid_argument("not a hex digit: '" + std::string(1, c) + "'");
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits in \"" + std::string(hex) + "\"");
  return out;
}

std::string toHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string hexByte(int value) {
  std::uint8_t byte = static_cast<std::uint8_t>(value & 0xFF);
  return toHex(std::span<const std::uint8_t>(&byte, 1));
}

// Fills from the last byte forward, two decimal digits at a time: 1250 in 3 bytes writes 50, then
// 12, then 00.
Bytes encodeBcd(std::uint64_t value, std::size_t byteCount) {
  Bytes out(byteCount, 0);
  for (std::size_t i = byteCount; i-- > 0;) {
    out[i] = static_cast<std::uint8_t>((value / 10 % 10) << 4 | value % 10);
    value /= 100;
  }
  // Digits are left over, and dropping them would send a smaller number.
  if (value != 0) throw std::invalid_argument("value does not fit " + std::to_string(byteCount) + " BCD bytes");
  return out;
}

// No bytes give 0. Up to nine bytes, 18 digits, fit the result.
std::optional<std::uint64_t> decodeBcd(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes) {
    if ((b >> 4) > 9 || (b & 0x0F) > 9) return std::nullopt;
    value = value * 100 + (b >> 4) * 10 + (b & 0x0F);
  }
  return value;
}

Bytes makeApdu(std::uint8_t cls, std::uint8_t instruction, std::span<const std::uint8_t> data) {
  if (data.size() > 0xFFFF) throw std::invalid_argument("APDU data longer than 65535 bytes");
  Bytes out{cls, instruction};
  // FF is the mark of the long form, so 255 bytes already need it: 254 is written FE, 255 is FF FF
  // 00 and 300 is FF 2C 01, low byte first.
  if (data.size() < 0xFF) {
    out.push_back(static_cast<std::uint8_t>(data.size()));
  } else {
    out.push_back(0xFF);
    out.push_back(static_cast<std::uint8_t>(data.size() & 0xFF));
    out.push_back(static_cast<std::uint8_t>(data.size() >> 8));
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// XOR of the two length bytes and the APDU, without the start byte: 80 00 00 has length 3 and
// gives 03 ^ 80 = 83.
std::uint8_t stxCheckByte(std::span<const std::uint8_t> apdu) {
  std::uint8_t check = static_cast<std::uint8_t>(apdu.size() >> 8) ^ static_cast<std::uint8_t>(apdu.size() & 0xFF);
  for (std::uint8_t b : apdu) check ^= b;
  return check;
}

Bytes stxFrame(std::span<const std::uint8_t> apdu) {
  if (apdu.size() > 0xFFFF) throw std::invalid_argument("APDU longer than an STX frame can carry");
  // The length goes high byte first here, the reverse of the long form in makeApdu().
  Bytes out{kStx, static_cast<std::uint8_t>(apdu.size() >> 8), static_cast<std::uint8_t>(apdu.size() & 0xFF)};
  out.insert(out.end(), apdu.begin(), apdu.end());
  out.push_back(stxCheckByte(apdu));
  return out;
}

// "7" gives 700, "12,5" and "12.50" give 1250. A sign, a space or a third decimal stops the
// reading early, and the check for the end of the text then refuses it.
std::optional<std::int64_t> parseAmount(std::string_view text) {
  std::int64_t units = 0;
  std::size_t digits = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    units = units * 10 + (text[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  int cents = 0;
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    ++i;
    std::size_t decimals = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && decimals < 2; ++i, ++decimals) {
      cents = cents * 10 + (text[i] - '0');
    }
    if (decimals == 0) return std::nullopt;
    // A single decimal means tenths: "12,5" is 12,50 and not 12,05.
    if (decimals == 1) cents *= 10;
  }
  if (i != text.size() || digits > 10) return std::nullopt;
  return units * 100 + cents;
}

std::string formatMinorUnits(std::int64_t minorUnits) {
  std::string sign = minorUnits < 0 ? "-" : "";
  // Negated as unsigned, because the smallest int64 has no positive counterpart.
  std::uint64_t magnitude = minorUnits < 0 ? 0 - static_cast<std::uint64_t>(minorUnits)
                                           : static_cast<std::uint64_t>(minorUnits);
  std::string cents = std::to_string(magnitude % 100);
  // Keeps two decimals: 5 gives "0,05".
  if (cents.size() < 2) cents.insert(0, "0");
  return sign + std::to_string(magnitude / 100) + "," + cents;
}

Bytes registrationApdu() {
  Bytes currency = encodeBcd(kEuro, 2);
  // These parts carry no tags and are told apart by position, so their order is fixed.
  Bytes data = concat({kPassword, Bytes{kRegistrationConfig}, currency});
  return makeApdu(0x06, 0x00, data);
}

Bytes paymentApdu(std::int64_t minorUnits, int currency) {
  return makeApdu(0x06, 0x01, amountBmps(minorUnits, currency));
}

Bytes refundApdu(std::int64_t minorUnits, int currency) {
  return makeApdu(0x06, 0x31, concat({kPassword, amountBmps(minorUnits, currency)}));
}

// Receipt 12 adds 87 00 12 after the password; without a number the password goes alone. Above
// 9999 encodeBcd() throws.
Bytes reversalApdu(std::optional<int> receiptNumber) {
  Bytes data = kPassword;
  if (receiptNumber) {
    Bytes receipt = encodeBcd(static_cast<std::uint64_t>(*receiptNumber), 2);
    data.push_back(0x87);
    data.insert(data.end(), receipt.begin(), receipt.end());
  }
  return makeApdu(0x06, 0x30, data);
}

Bytes statusEnquiryApdu() { return makeApdu(0x05, 0x01, kPassword); }
Bytes repeatReceiptApdu() { return makeApdu(0x06, 0x20, kPassword); }
Bytes sendTotalsApdu() { return makeApdu(0x06, 0x10, kPassword); }
Bytes endOfDayApdu() { return makeApdu(0x06, 0x50, kPassword); }
Bytes abortApdu() { return makeApdu(0x06, 0xB0); }
Bytes logOffApdu() { return makeApdu(0x06, 0x02); }
Bytes positiveAcknowledgement() { return {0x80, 0x00, 0x00}; }

}  // namespace vz::regsim
