/*
 * Collects bitmap fields by tag and writes them out as one byte sequence. The setters convert
 * their values to BCD, ASCII or nibbles and store them through _setBmp, which also records whether
 * a tag needs a length prefix. build() reads both containers without changing them, so the setters
 * may be called in any order.
 */
#include "zvt/zvt_status_information_builder.hpp"

namespace vz::zvt {
namespace {

constexpr int kResultCodeTag = 0x27;

// Holds for 0 to 99: 59 gives 5 × 16 + 9, which is 0x59.
std::uint8_t bcdByte(int value) { return static_cast<std::uint8_t>((value / 10) * 16 + value % 10); }

}  // namespace

ZvtStatusInformationBuilder& ZvtStatusInformationBuilder::_setBmp(int tag, Bytes value,
                                                                  bool isLlVar) {
  if (isLlVar) {
    // Cut before storing, so that the tens digit in build() never exceeds 9.
    if (value.size() > kMaxLlVarLength) value.resize(kMaxLlVarLength);
    variableLengthTags_.insert(tag);
  } else {
    // A tag set earlier with a prefix and now without one must lose its mark, or build() would
    // still write the prefix.
    variableLengthTags_.erase(tag);
  }
  fields_[tag] = std::move(value);
  return *this;
}

ZvtStatusInformationBuilder& ZvtStatusInformationBuilder::success() {
  return _setBmp(kResultCodeTag, {0x00});
}

ZvtStatusInformationBuilder& ZvtStatusInformationBuilder::error(int code) {
  // Only the low eight bits are kept, so a code of 0 or 256 yields the same field as success().
  return _setBmp(kResultCodeTag, {static_cast<std::uint8_t>(code & 0xFF)});
}

ZvtStatusInformationBuilder& ZvtStatusInformationBuilder::terminalIdentifier() {
  // Four bytes hold eight digits: 00 61 18 04.
  return _setBmp(0x29, ZvtProtocol::encodeIntToBcd(kTerminalIdentifier, 4));
}

ZvtStatusInformationBuilder& ZvtStatusInformationBuilder::timestamp(const LocalDateTime& time) {
  _setBmp(0x0C, {bcdByte(time.hour), bcdByte(time.minute), bcdByte(time.second)});
  return _setBmp(0x0D, {bcdByte(time.month), bcdByte(time.day)});
}

ZvtStatusInformationBuilder& ZvtStatusInformationBuilder::amount(const AmountInfo& amount) {
  // The sign is lost in BCD: -1250 and 1250 both give 00 00 00 00 12 50.
  _setBmp(0x04, ZvtProtocol::encodeIntToBcd(amount.minorUnits, 6));
  return _setBmp(0x49, ZvtProtocol::encodeIntToBcd(amount.currencyCode, 2));
}

ZvtStatusInformationBuilder& ZvtStatusInformationBuilder::traceNumber(int value) {
  _setBmp(0x0B, ZvtProtocol::encodeIntToBcd(value, 3));
  return _setBmp(0x88, ZvtProtocol::encodeIntToBcd(value, 3));
}

ZvtStatusInformationBuilder& ZvtStatusInformationBuilder::receiptNumber(int value) {
  // Two bytes hold at most 9999; a larger number is sent as 99 99.
  return _setBmp(0x87, ZvtProtocol::encodeIntToBcd(value, 2));
}

ZvtStatusInformationBuilder& ZvtStatusInformationBuilder::card(const CardInfo& card) {
  _setBmp(0x22, _encodeMaskedPan(card.maskedPan), true);
  _setBmp(0x8A, {static_cast<std::uint8_t>(card.cardTypeId & 0xFF)});
  // Conversion to one byte per character comes first, so the cut to 99 bytes cannot split a UTF-8
  // sequence.
  const std::string name = ZvtProtocol::toAscii(card.cardName);
  return _setBmp(0x8B, Bytes(name.begin(), name.end()), true);
}

Bytes ZvtStatusInformationBuilder::build() const {
  Bytes out;
  auto write = [&](int tag, const Bytes& value) {
    out.push_back(static_cast<std::uint8_t>(tag));
    if (variableLengthTags_.count(tag) != 0) {
      // The prefix counts the bytes of the value, not its digits: a 16-digit card number takes 8
      // bytes and gets F0 F8, a 16-character name F1 F6.
      out.push_back(static_cast<std::uint8_t>(0xF0 + value.size() / 10));
      out.push_back(static_cast<std::uint8_t>(0xF0 + value.size() % 10));
    }
    out.insert(out.end(), value.begin(), value.end());
  };
  if (auto result = fields_.find(kResultCodeTag); result != fields_.end()) {
    write(result->first, result->second);
  }
  // The map iterates in ascending tag order; the result code is skipped as it has already been
  // written.
  for (const auto& [tag, value] : fields_) {
    if (tag != kResultCodeTag) write(tag, value);
  }
  return out;
}

Bytes ZvtStatusInformationBuilder::_encodeMaskedPan(std::string_view maskedPan) {
  Bytes nibbles;
  for (char c : maskedPan) {
    if (c >= '0' && c <= '9') nibbles.push_back(static_cast<std::uint8_t>(c - '0'));
    if (c == '*') nibbles.push_back(0x0E);
  }
  // An odd count would leave the last nibble without a partner and the loop below reading past the
  // end: 12345 becomes 12 34 5F.
  if (nibbles.size() % 2 != 0) nibbles.push_back(0x0F);
  Bytes out;
  for (std::size_t i = 0; i < nibbles.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
  }
  return out;
}

}  // namespace vz::zvt
