// The data area of a status information (04 0F): the bitmap fields the register reads after a
// transaction, result code first, the rest in ascending tag order.
#pragma once

#include "zvt/local_date_time.hpp"
#include "zvt/zvt_models.hpp"
#include "zvt/zvt_protocol.hpp"

#include <cstddef>
#include <map>
#include <set>
#include <string_view>

namespace vz::zvt {

class ZvtStatusInformationBuilder {
 public:
  // The identifier this terminal reports in status information and in the registration's
  // completion.
  static constexpr int kTerminalIdentifier = 611804;
  // The LLVAR prefix (F0+tens, F0+units) cannot say more; longer values are cut to this length.
  static constexpr std::size_t kMaxLlVarLength = 99;

  // Setting a tag again replaces its value.
  ZvtStatusInformationBuilder& _setBmp(int tag, Bytes value, bool isLlVar = false);
  ZvtStatusInformationBuilder& success();
  ZvtStatusInformationBuilder& error(int code);
  ZvtStatusInformationBuilder& terminalIdentifier();
  // Time (0C: hour, minute, second) and date (0D: month, day); the year is not sent.
  ZvtStatusInformationBuilder& timestamp(const LocalDateTime& time);
  ZvtStatusInformationBuilder& amount(const AmountInfo& amount);
  // Trace (0B) and turnover (88) number, the same value.
  ZvtStatusInformationBuilder& traceNumber(int value);
  ZvtStatusInformationBuilder& receiptNumber(int value);
  // Masked number (22), card type (8A), card name (8B, ASCII, "?" for anything else).
  ZvtStatusInformationBuilder& card(const CardInfo& card);

  Bytes build() const;

  // Digits and "*" as nibbles ("*" is E), padded with F to whole bytes; other characters dropped.
  static Bytes _encodeMaskedPan(std::string_view maskedPan);

 private:
  std::map<int, Bytes> fields_;
  std::set<int> variableLengthTags_;
};

}  // namespace vz::zvt
