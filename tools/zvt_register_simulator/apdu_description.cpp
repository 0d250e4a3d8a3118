/*
 * Turns the bytes of an APDU into names and lines a person can read. apduData() strips the header,
 * parseBmps() cuts the rest into fields with the help of kTags, and describeField() formats each
 * one by its tag. A field can only be found when the length of the one before it is known, so
 * decoding stops at the first unknown or incomplete field, and describeFields() shows the
 * remainder as hex. Nothing is kept between calls.
 */
#include "tools/zvt_register_simulator/apdu_description.hpp"

#include <cstdio>

namespace vz::regsim {
namespace {

// Where a field's length comes from: the table, two or three digit bytes ahead of the value, or a
// BER-TLV length.
enum class Length { fixed, llvar, lllvar, tlv };

struct TagInfo {
  std::uint8_t tag;
  Length kind;
  // Read for Length::fixed only; the other kinds have 0 here and take their length from the data.
  std::size_t size;  // fixed length
  const char* name;
};

// The BMPs a terminal sends in status information, with their lengths.
constexpr TagInfo kTags[] = {
    {0x01, Length::fixed, 1, "timeout"},
    {0x02, Length::fixed, 1, "max status infos"},
    {0x03, Length::fixed, 1, "service byte"},
    {0x04, Length::fixed, 6, "amount"},
    {0x05, Length::fixed, 1, "pump number"},
    {0x0B, Length::fixed, 3, "trace number"},
    {0x0C, Length::fixed, 3, "time"},
    {0x0D, Length::fixed, 2, "date"},
    {0x0E, Length::fixed, 2, "expiry date"},
    {0x17, Length::fixed, 2, "card sequence number"},
    {0x19, Length::fixed, 1, "status byte"},
    {0x22, Length::llvar, 0, "card number"},
    {0x23, Length::llvar, 0, "track 2"},
    {0x24, Length::lllvar, 0, "track 3"},
    {0x27, Length::fixed, 1, "result code"},
    {0x29, Length::fixed, 4, "terminal id"},
    {0x2A, Length::fixed, 15, "VU number"},
    {0x2D, Length::llvar, 0, "track 1"},
    {0x3B, Length::fixed, 8, "AID"},
    {0x3C, Length::lllvar, 0, "additional text"},
    {0x49, Length::fixed, 2, "currency"},
    {0x4C, Length::llvar, 0, "blocked goods groups"},
    {0x87, Length::fixed, 2, "receipt number"},
    {0x88, Length::fixed, 3, "turnover number"},
    {0x8A, Length::fixed, 1, "card type"},
    {0x8B, Length::llvar, 0, "card name"},
    {0x8C, Length::fixed, 1, "card type id"},
    {0x92, Length::lllvar, 0, "additional data"},
    {0x9A, Length::lllvar, 0, "geldkarte data"},
    {0xA0, Length::fixed, 1, "result code AS"},
    {0xA7, Length::llvar, 0, "chip data"},
    {0xAF, Length::lllvar, 0, "EF_info"},
    {0xBA, Length::fixed, 5, "AID parameter"},
    {0xD0, Length::fixed, 1, "algorithm key"},
    {0xD1, Length::llvar, 0, "card offset"},
    {0xD2, Length::fixed, 1, "DUKPT key"},
    {0xD3, Length::fixed, 1, "key generation"},
    {0x06, Length::tlv, 0, "TLV container"},
};

// The order of the table does not matter as long as no tag appears twice, since the first match
// wins. The pointer refers to the static table and stays valid.
const TagInfo* tagInfo(std::uint8_t tag) {
  for (const auto& info : kTags) {
    if (info.tag == tag) return &info;
  }
  return nullptr;
}

// LLVAR: F0+tens F0+units; LLLVAR: three such digits.
std::optional<std::size_t> variableLength(std::span<const std::uint8_t> prefix) {
  // For F1 F6 the length goes from 0 to 1 and then to 1 * 10 + 6 = 16.
  std::size_t length = 0;
  for (std::uint8_t b : prefix) {
    // A byte outside F0 to F9 is no length digit. Having no result makes parseBmps() stop instead
    // of cutting the value at a wrong place.
    if ((b & 0xF0) != 0xF0 || (b & 0x0F) > 9) return std::nullopt;
    length = length * 10 + (b & 0x0F);
  }
  return length;
}

// BER-TLV length of the container: short form, or 81 xx / 82 xx xx.
std::optional<std::pair<std::size_t, std::size_t>> tlvLength(std::span<const std::uint8_t> data) {
  // The pair is the number of length bytes and the length of the content: 05 gives {1, 5}, 81 90
  // gives {2, 144} and 82 01 02 gives {3, 258}.
  if (data.empty()) return std::nullopt;
  if (data[0] < 0x80) return std::pair<std::size_t, std::size_t>{1, data[0]};
  if (data[0] == 0x81 && data.size() >= 2) return std::pair<std::size_t, std::size_t>{2, data[1]};
  if (data[0] == 0x82 && data.size() >= 3) {
    return std::pair<std::size_t, std::size_t>{3, std::size_t{data[1]} << 8 | data[2]};
  }
  // Reached for any other first byte and when the length bytes are cut off.
  return std::nullopt;
}

// For counters and codes, where leading zeros mean nothing: 00 12 34 becomes "1234".
std::string number(std::span<const std::uint8_t> bcd) {
  auto value = decodeBcd(bcd);
  return value ? std::to_string(*value) : "(not BCD: " + toHex(bcd) + ")";
}

// Keeps leading zeros, which belong to an identifier: 00 12 34 56 stays "00123456".
std::string digitsOf(std::span<const std::uint8_t> bcd) {
  std::string out;
  for (std::uint8_t b : bcd) {
    out += static_cast<char>('0' + (b >> 4));
    out += static_cast<char>('0' + (b & 0x0F));
  }
  // A half byte above 9 has put a character other than a digit into out, so out is used only when
  // the bytes are BCD.
  return decodeBcd(bcd) ? out : "(not BCD: " + toHex(bcd) + ")";
}

// A BCD byte as its two digits.
std::string twoDigits(std::uint8_t b) {
  // Callers check with decodeBcd() first, because a half byte above 9 would not give a digit.
  return {static_cast<char>('0' + (b >> 4)), static_cast<char>('0' + (b & 0x0F))};
}

// Two digits to a byte; E stands for a masked digit, F is filler and left out, anything else above
// 9 shows as "?". 54 12 EE 3F becomes "5412**3". The stars come from the data: digits that arrive
// in clear are shown.
std::string maskedNumber(std::span<const std::uint8_t> packed) {
  std::string out;
  for (std::uint8_t b : packed) {
    for (int nibble : {b >> 4, b & 0x0F}) {
      if (nibble <= 9) {
        out += static_cast<char>('0' + nibble);
      } else if (nibble == 0xE) {
        out += '*';
      } else if (nibble != 0xF) {
        out += '?';
      }
    }
  }
  return out;
}

// Keeps a log entry on one line: a line feed in the text appears as \x0A. Bytes from 7F up are
// escaped too, whatever character set they come from.
std::string printable(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      out += "\\x" + hexByte(b);
    }
  }
  return out;
}

// Reads v[0] to v[2] without a check. That holds because parseBmps() delivers a fixed field only
// with its full size from kTags, such as 3 bytes for 0C; a smaller size there, or a field built by
// hand, would break it.
std::string describeField(const BmpField& field) {
  const TagInfo* info = tagInfo(field.tag);
  std::string line = hexByte(field.tag) + " " + (info ? info->name : "?") + " ";
  const auto& v = field.value;
  switch (field.tag) {
    case 0x27:
      return line + hexByte(v[0]) + (v[0] == 0 ? " (success)" : "");
    case 0x04: {
      auto minor = decodeBcd(v);
      // 00 00 00 00 12 50 reads "1250 (12,50)".
      return line + (minor ? std::to_string(*minor) + " (" + formatMinorUnits(static_cast<std::int64_t>(*minor)) + ")"
                           : "(not BCD: " + toHex(v) + ")");
    }
    case 0x0B:
    case 0x87:
    case 0x88:
    case 0x49:
      return line + number(v);
    case 0x0C:
      if (!decodeBcd(v)) return line + "(not BCD: " + toHex(v) + ")";
      return line + twoDigits(v[0]) + ":" + twoDigits(v[1]) + ":" + twoDigits(v[2]);
    case 0x0D:
      if (!decodeBcd(v)) return line + "(not BCD: " + toHex(v) + ")";
      return line + twoDigits(v[0]) + "-" + twoDigits(v[1]) + " (MM-DD)";
    case 0x22:
      return line + maskedNumber(v);
    case 0x29:
      return line + digitsOf(v);
    case 0x8A:
    case 0x8C:
    case 0x19:
      // Decimal first, then hex: 0A reads "10 (0A)".
      return line + std::to_string(v[0]) + " (" + hexByte(v[0]) + ")";
    case 0x8B:
      return line + "\"" + printable(v) + "\"";
    default:
      return line + toHex(v);
  }
}

}  // namespace

// A third byte of FF means that two more length bytes follow, so the header is 5 bytes instead of
// 3. Everything after the header is returned, whatever length it states.
Bytes apduData(std::span<const std::uint8_t> apdu) {
  if (apdu.size() < 3) return {};
  std::size_t header = apdu[2] == 0xFF ? 5 : 3;
  if (apdu.size() < header) return {};
  return Bytes(apdu.begin() + static_cast<std::ptrdiff_t>(header), apdu.end());
}

// i moves on only after a complete field, so after a break it still points at the tag that could
// not be read, and undecoded starts there. For 27 00 87 00 12 it goes from 0 to 2 to 5, giving two
// fields and an empty remainder.
BmpList parseBmps(std::span<const std::uint8_t> data) {
  BmpList list;
  std::size_t i = 0;
  while (i < data.size()) {
    const TagInfo* info = tagInfo(data[i]);
    if (info == nullptr) break;
    std::size_t prefix = 0;
    std::optional<std::size_t> size;
    auto rest = data.subspan(i + 1);
    switch (info->kind) {
      case Length::fixed:
        size = info->size;
        break;
      case Length::llvar:
        prefix = 2;
        // With too few bytes size stays empty, and the check after the switch ends the loop.
        if (rest.size() >= prefix) size = variableLength(rest.first(prefix));
        break;
      case Length::lllvar:
        prefix = 3;
        if (rest.size() >= prefix) size = variableLength(rest.first(prefix));
        break;
      case Length::tlv:
        if (auto tlv = tlvLength(rest)) prefix = tlv->first, size = tlv->second;
        break;
    }
    // size has to be tested first, as it may be empty. A value that runs past the end is left
    // undecoded as a whole, not shortened.
    if (!size || rest.size() < prefix + *size) break;
    auto value = rest.subspan(prefix, *size);
    // The value is copied, so the list does not depend on data staying alive.
    list.fields.push_back({data[i], Bytes(value.begin(), value.end())});
    i += 1 + prefix + *size;
  }
  list.undecoded.assign(data.begin() + static_cast<std::ptrdiff_t>(i), data.end());
  return list;
}

std::string apduName(std::span<const std::uint8_t> apdu) {
  if (apdu.size() < 2) return "Too short";
  // Comes before the switch because the second byte of an 84 message is an error code and can
  // differ each time.
  if (apdu[0] == 0x84) return "Negative acknowledgement";
  switch (apdu[0] << 8 | apdu[1]) {
    case 0x8000: return "Positive acknowledgement";
    case 0x0501: return "Status enquiry";
    case 0x0600: return "Registration";
    case 0x0601: return "Payment";
    case 0x0602: return "Log off";
    case 0x060C: return "Refund (legacy)";
    case 0x060F: return "Completion";
    case 0x0610: return "Send totals";
    case 0x061E: return "Abort (from terminal)";
    case 0x0620: return "Repeat receipt";
    case 0x0630: return "Reversal";
    case 0x0631: return "Refund";
    case 0x0650: return "End of day";
    case 0x06A0: return "Test payment";
    case 0x06B0: return "Abort";
    case 0x06D1: return "Print line";
    case 0x06D3: return "Print text block";
    case 0x040F: return "Status information";
    case 0x04FF: return "Intermediate status";
    default: return "Unknown";
  }
}

std::optional<int> statusResultCode(std::span<const std::uint8_t> apdu) {
  if (apdu.size() < 2 || apdu[0] != 0x04 || apdu[1] != 0x0F) return std::nullopt;
  // The bytes from apduData() are gone once the loop begins; the fields hold copies, and the loop
  // keeps the list itself alive.
  for (const auto& field : parseBmps(apduData(apdu)).fields) {
    // The table gives tag 27 one byte, so value[0] exists. The first such field decides.
    if (field.tag == 0x27) return field.value[0];
  }
  return std::nullopt;
}

// No lines is a normal result: it also stands for messages whose fields are not described here and
// for those that are too short.
std::vector<std::string> describeFields(std::span<const std::uint8_t> apdu) {
  std::vector<std::string> lines;
  if (apdu.size() < 2) return lines;
  const Bytes data = apduData(apdu);
  switch (apdu[0] << 8 | apdu[1]) {
    case 0x040F:
    case 0x060F: {
      auto bmps = parseBmps(data);
      for (const auto& field : bmps.fields) lines.push_back(describeField(field));
      if (!bmps.undecoded.empty()) lines.push_back("undecoded " + toHex(bmps.undecoded));
      break;
    }
    case 0x04FF:
      if (!data.empty()) lines.push_back("intermediate status " + hexByte(data[0]));
      break;
    case 0x06D1:
      // The first byte holds the line's attributes and the text starts after it, so subspan(1)
      // needs at least one byte.
      if (!data.empty()) {
        lines.push_back(std::string(data[0] & 0x80 ? "last print line" : "print line") + " \"" +
                        printable(std::span(data).subspan(1)) + "\"");
      }
      break;
    default:
      if (apdu[0] == 0x84 && apdu.size() >= 2) lines.push_back("error code " + hexByte(apdu[1]));
      break;
  }
  return lines;
}

}  // namespace vz::regsim
