/*
 * Checks the bytes that ZvtStatusInformationBuilder produces. Each test fills a builder, turns the
 * result of build() into hex text and compares it with a literal, or calls the number encoder
 * directly. Output is a run of fields, a tag byte followed by its value, and setting a field again
 * replaces its earlier value.
 */
#include "zvt/zvt_status_information_builder.hpp"

#include "tests/zvt/hex_bytes.hpp"

#include <gtest/gtest.h>

namespace vz::zvt {
namespace {

using vz::testing::bytes;
using vz::testing::hexText;

TEST(ZvtStatusInformationBuilder, BuildsTheDetailedReportWithResultCodeFirst) {
  LocalDateTime time;
  time.month = 3;
  time.day = 3;
  time.hour = 14;
  time.minute = 5;
  time.second = 9;
  ZvtStatusInformationBuilder builder;
  // Setters are chained in a different order from the expected bytes: success() comes last here,
  // yet 27 00 leads, followed by the other tags in ascending order.
  builder.card(CardInfo::templateCard("Visa", 10, "1111"))
      .receiptNumber(2)
      .traceNumber(2)
      .amount({1250, 978})
      .timestamp(time)
      .terminalIdentifier()
      .success();
  const std::string expected =
      "27 00 04 00 00 00 00 12 50 0B 00 00 02 0C 14 05 09 0D 03 03 "
      "22 F0 F8 54 12 EE EE EE EE 11 11 29 00 61 18 04 49 09 78 87 00 02 88 00 00 02 8A 0A "
      "8B F0 F4 56 69 73 61";
  EXPECT_EQ(hexText(builder.build()), expected);
  // 0x37 is 55 bytes. The second build() also shows that building does not use up the fields.
  EXPECT_EQ(builder.build().size(), 0x37u);
}

TEST(ZvtStatusInformationBuilder, ErrorCodeReplacesSuccess) {
  ZvtStatusInformationBuilder builder;
  builder.success().error(0x8F);
  EXPECT_EQ(hexText(builder.build()), "27 8F");
  ZvtStatusInformationBuilder wrapped;
  // One byte is kept of the code, so 0x10A goes out as 0A.
  wrapped.error(0x10A);
  EXPECT_EQ(hexText(wrapped.build()), "27 0A");
}

// Digits keep their value, a star becomes nibble E, other characters are dropped, and an odd count
// is filled with F: "123" gives 12 3F.
TEST(ZvtStatusInformationBuilder, EncodesMaskedNumbersAsNibbles) {
  struct Case {
    const char* pan;
    const char* encoded;
  } cases[] = {
      {"5412 **** **** 1234", "54 12 EE EE EE EE 12 34"},
      {"4111 11** **** 1111", "41 11 11 EE EE EE 11 11"},
      {"123", "12 3F"},
      {"", ""},
      {"ab-12", "12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexText(ZvtStatusInformationBuilder::_encodeMaskedPan(c.pan)), c.encoded) << c.pan;
  }
}

TEST(ZvtStatusInformationBuilder, TemplateCardCarriesThePrefixAndPaddedDigits) {
  const auto card = CardInfo::templateCard();
  EXPECT_EQ(card.maskedPan, "5412 **** **** 1234");
  EXPECT_EQ(card.cardName, "Debit Mastercard");
  EXPECT_EQ(card.cardTypeId, 6);
  EXPECT_EQ(CardInfo::templateCard("Debit Mastercard", 6, "7").maskedPan, "5412 **** **** 0007");
}

TEST(ZvtStatusInformationBuilder, CardNameBecomesAsciiAndFitsThePrefix) {
  ZvtStatusInformationBuilder builder;
  // The name counts 23 characters, hence F2 F3; the ö takes two bytes in UTF-8 but becomes a
  // single 3F.
  builder.card(CardInfo{"12", "Girocard Sparkasse Köln", 5});
  EXPECT_EQ(hexText(builder.build()),
            "22 F0 F1 12 8A 05 8B F2 F3 " +
                hexText(bytes("47 69 72 6F 63 61 72 64 20 53 70 61 72 6B 61 73 73 65 20 4B 3F 6C 6E")));

  ZvtStatusInformationBuilder longName;
  // The prefix has two decimal digits, so 150 letters are cut to 99. Type 300 is 0x12C and leaves
  // 2C.
  longName.card(CardInfo{"", std::string(150, 'A'), 300});
  const auto data = longName.build();
  // 22 F0 F0 · 8A 2C · 8B F9 F9 and 99 letters.
  ASSERT_EQ(data.size(), 3u + 2u + 3u + 99u);
  EXPECT_EQ(hexText({data.data(), 8}), "22 F0 F0 8A 2C 8B F9 F9");
}

TEST(ZvtStatusInformationBuilder, InvalidUtf8InANameStillBuilds) {
  ZvtStatusInformationBuilder builder;
  // FF and the unfinished C3 become one 3F each, and the three-byte euro sign becomes one more:
  // four characters, F0 F4.
  builder.card(CardInfo{"", std::string("A\xFF\xC3", 3) + "\xE2\x82\xAC", 6});
  EXPECT_EQ(hexText(builder.build()), "22 F0 F0 8A 06 8B F0 F4 41 3F 3F 3F");
}

TEST(ZvtStatusInformationBuilder, LlVarPrefixCountsTensAndUnits) {
  ZvtStatusInformationBuilder builder;
  builder._setBmp(0x8B, Bytes(16, 0x41), true);
  const auto data = builder.build();
  EXPECT_EQ(hexText({data.data(), 3}), "8B F1 F6");
  // The same tag again replaces the 16 bytes, and false leaves out the length prefix.
  builder._setBmp(0x8B, Bytes{0x01}, false);
  EXPECT_EQ(hexText(builder.build()), "8B 01");
}

}  // namespace
}  // namespace vz::zvt
