/*
 * Pins down how ZvtProtocol reads register commands and turns values into text, using tables of
 * hex input beside the expected result. Hex text becomes bytes through bytes() and goes straight
 * into a call on ZvtProtocol, so the tests share no state and need no order. One group covers
 * reading a command: where its data begins, then the amount, currency and receipt inside it. The
 * other covers BCD in both directions, log formatting and command names.
 */
#include "zvt/zvt_protocol.hpp"

#include "tests/zvt/hex_bytes.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

namespace vz::zvt {
namespace {

using vz::testing::bytes;
using vz::testing::hexText;

// An empty minorUnits means that no amount may be found; currency is then never compared, so such
// rows simply carry 0.
struct AmountCase {
  const char* apdu;
  std::optional<std::int64_t> minorUnits;
  int currency;
};

// GoogleTest finds this by argument-dependent lookup and prints the hex text for a parameter
// instead of a dump of the struct's raw bytes.
void PrintTo(const AmountCase& c, std::ostream* os) { *os << c.apdu; }

class ExtractAmount : public ::testing::TestWithParam<AmountCase> {};

TEST_P(ExtractAmount, ReadsTheAmountAsTheRegisterSentIt) {
  const auto& c = GetParam();
  const auto apdu = bytes(c.apdu);
  // The first two bytes are indexed directly, so every row needs at least two, even those that
  // test truncated commands.
  const auto amount = ZvtProtocol::extractAmount(apdu[0], apdu[1], apdu);
  if (!c.minorUnits) {
    EXPECT_FALSE(amount.has_value()) << c.apdu;
    return;
  }
  ASSERT_TRUE(amount.has_value()) << c.apdu;
  EXPECT_EQ(amount->minorUnits, *c.minorUnits) << c.apdu;
  EXPECT_EQ(amount->currencyCode, c.currency) << c.apdu;
}

// In the second row the length 0A counts ten bytes: 04, six BCD bytes giving 1250, then 49 08 40
// giving currency 840. Rows with no complete currency field expect 978, including the one that
// ends in a cut-off 49 02. The last row repeats the data of the first under 06 00 and expects
// nothing, so the command bytes decide whether an amount is looked for at all.
INSTANTIATE_TEST_SUITE_P(
    WireTable, ExtractAmount,
    ::testing::Values(
        AmountCase{"06 01 07 04 00 00 00 00 12 50", 1250, 978},
        AmountCase{"06 01 0A 04 00 00 00 00 12 50 49 08 40", 1250, 840},
        // The currency scan meets the 49 inside the amount first.
        AmountCase{"06 01 0A 04 00 00 00 00 49 00 49 09 78", 4900, 49},
        AmountCase{"06 01 07 04 00 00 00 00 1A 50", std::nullopt, 0},
        AmountCase{"06 31 08 04 06 00 00 00 00 10 00", 1000, 978},
        AmountCase{"06 0C 07 04 00 00 00 00 00 99", 99, 978},
        // A reversal carries no amount.
        AmountCase{"06 30 06 00 00 00 87 00 12", std::nullopt, 0},
        // A length byte that does not match: the data starts at the length byte.
        AmountCase{"06 01 05 04 00 00 00 00 01 00", 100, 978},
        AmountCase{"06 01 FF 07 00 04 00 00 00 00 12 50", 1250, 978},
        AmountCase{"06 01", std::nullopt, 0},
        AmountCase{"06 01 00", std::nullopt, 0},
        // A bare six-byte amount at the start of the data, with and without one leading byte.
        AmountCase{"06 01 06 00 00 00 00 20 00", 2000, 978},
        AmountCase{"06 01 07 AA 00 00 00 00 30 00", 3000, 978},
        AmountCase{"06 01 08 04 06 00 00 00 00 10 00", 1000, 978},
        AmountCase{"06 01 09 04 00 00 00 00 10 00 49 02", 1000, 978},
        AmountCase{"06 00 07 04 00 00 00 00 12 50", std::nullopt, 0}));

// The data normally starts after the length byte, but only if that byte matches what follows: 05
// in front of seven bytes is itself counted as data, giving eight. FF announces two more length
// bytes, so the data then starts at the sixth byte; if those two are incomplete, the result is
// empty.
TEST(ZvtProtocol, DataAreaFollowsTheLengthByteRules) {
  struct Case {
    const char* apdu;
    const char* data;
  } cases[] = {
      {"", ""},
      {"06", ""},
      {"06 01", ""},
      {"06 01 00", ""},
      {"06 01 03 AA BB CC", "AA BB CC"},
      {"06 01 05 04 00 00 00 00 01 00", "05 04 00 00 00 00 01 00"},
      {"06 01 FF 07 00 04 00 00 00 00 12 50", "04 00 00 00 00 12 50"},
      {"06 01 FF 07", ""},
      {"06 01 FF 07 00", ""},
      // The 16-bit length is not checked.
      {"06 01 FF 09 00 AA", "AA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexText(ZvtProtocol::_apduData(bytes(c.apdu))), c.data) << c.apdu;
    // The length is computed by a separate function and must agree with the slice for every row,
    // malformed ones included.
    EXPECT_EQ(ZvtProtocol::apduDataLength(bytes(c.apdu)), bytes(c.data).size()) << c.apdu;
  }
}

// The two bytes right after 87 are read as the number, so 87 02 00 12 yields 200 and not 12,
// although 02 could pass for a length. Both bytes must hold decimal digits, and fewer than two
// bytes after 87 give no receipt.
TEST(ZvtProtocol, ReceiptNumberTriesTheBareFormFirst) {
  struct Case {
    const char* apdu;
    std::optional<int> receipt;
  } cases[] = {
      {"06 30 06 00 00 00 87 00 12", 12},
      {"06 30 04 87 02 00 12", 200},
      {"06 30 04 87 02 AB 12", std::nullopt},
      {"06 30 04 87 AB 00 12", std::nullopt},
      {"06 30 05 87 02 00 12 00", 200},
      {"06 30 04 87 0A 00 12", std::nullopt},
      {"06 30 04 87 02 0A 12", std::nullopt},
      {"06 30 03 00 87 99", std::nullopt},
      {"06 30 02 00 87", std::nullopt},
      {"06 30 03 00 00 00", std::nullopt},
      {"06 30 00", std::nullopt},
      {"06 30 03 87 99 99", 9999},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZvtProtocol::parseReceiptNumber(bytes(c.apdu)), c.receipt) << c.apdu;
  }
}

// Here the length form wins: 49 02 08 40 is 840, where a bare reading would give 208. In 49 AA 49
// 07 56 the first 49 is followed by a non-decimal byte, so the scan moves on to the second.
TEST(ZvtProtocol, CurrencyAcceptsTheLengthForm) {
  EXPECT_EQ(ZvtProtocol::_parseCurrency(bytes("49 02 08 40")), 840);
  EXPECT_EQ(ZvtProtocol::_parseCurrency(bytes("49 09 78")), 978);
  EXPECT_EQ(ZvtProtocol::_parseCurrency(bytes("49 AA 49 07 56")), 756);
  EXPECT_EQ(ZvtProtocol::_parseCurrency(bytes("49 09")), std::nullopt);
  EXPECT_EQ(ZvtProtocol::_parseCurrency(bytes("")), std::nullopt);
}

// Each byte holds two digits and the front is filled with zeros, so 978 in two bytes is 09 78. The
// sign is dropped. LLONG_MIN is listed because its magnitude does not fit a signed 64-bit integer,
// so it cannot simply be negated.
TEST(ZvtProtocol, EncodesBcdRightAligned) {
  struct Case {
    std::int64_t value;
    int byteCount;
    const char* bcd;
  } cases[] = {
      {611804, 4, "00 61 18 04"},
      {1250, 6, "00 00 00 00 12 50"},
      {978, 2, "09 78"},
      {7, 3, "00 00 07"},
      {-1250, 6, "00 00 00 00 12 50"},
      {0, 1, "00"},
      // Wider than the field: all nines, the field keeps its length.
      {12345, 2, "99 99"},
      {1000000, 3, "99 99 99"},
      {LLONG_MIN, 6, "99 99 99 99 99 99"},
      {5, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexText(ZvtProtocol::encodeIntToBcd(c.value, c.byteCount)), c.bcd) << c.value;
  }
}

// Decoding adds up nibbles without a digit check: 1A gives 1 * 10 + 10 = 20. Callers that need
// real digits must ask _looksLikeBcd first, and that accepts an empty range, which decodes to 0.
TEST(ZvtProtocol, DecodesBcdWithoutValidating) {
  EXPECT_EQ(ZvtProtocol::decodeBcdToInt(bytes("00 00 00 00 12 50")), 1250);
  EXPECT_EQ(ZvtProtocol::decodeBcdToInt(bytes("09 78")), 978);
  EXPECT_EQ(ZvtProtocol::decodeBcdToInt(bytes("1A")), 20);
  EXPECT_EQ(ZvtProtocol::decodeBcdToInt(bytes("")), 0);
  EXPECT_TRUE(ZvtProtocol::_looksLikeBcd(bytes("")));
  EXPECT_TRUE(ZvtProtocol::_looksLikeBcd(bytes("99 00 45")));
  EXPECT_FALSE(ZvtProtocol::_looksLikeBcd(bytes("9A")));
  EXPECT_FALSE(ZvtProtocol::_looksLikeBcd(bytes("A0")));
}

// Minor units always show two decimals after a comma, and the sign survives even when the whole
// part is small. Codes without a label are padded to three digits, while longer ones such as 1234
// are not cut.
TEST(ZvtProtocol, FormatsAmountsAndBytesForLogs) {
  EXPECT_EQ(ZvtProtocol::formatMinorUnits(1250), "12,50");
  EXPECT_EQ(ZvtProtocol::formatMinorUnits(5), "0,05");
  EXPECT_EQ(ZvtProtocol::formatMinorUnits(-250), "-2,50");
  EXPECT_EQ(ZvtProtocol::formatMinorUnits(100000), "1000,00");
  EXPECT_EQ(ZvtProtocol::formatMinorUnits(0), "0,00");
  EXPECT_EQ(ZvtProtocol::formatMinorUnits(LLONG_MIN), "-92233720368547758,08");
  EXPECT_EQ(ZvtProtocol::formatAmount({1250, 978}), "EUR 12,50");
  EXPECT_EQ(ZvtProtocol::formatAmount({1250, 840}), "USD 12,50");
  EXPECT_EQ(ZvtProtocol::currencyLabel(826), "GBP");
  EXPECT_EQ(ZvtProtocol::currencyLabel(756), "CHF");
  EXPECT_EQ(ZvtProtocol::currencyLabel(49), "049");
  EXPECT_EQ(ZvtProtocol::currencyLabel(7), "007");
  EXPECT_EQ(ZvtProtocol::currencyLabel(1234), "1234");
  EXPECT_EQ(ZvtProtocol::hex(bytes("0A FF")), "0A FF");
  EXPECT_EQ(ZvtProtocol::hex(bytes("")), "");
  EXPECT_EQ(ZvtProtocol::hexByte(0), "00");
  EXPECT_EQ(ZvtProtocol::hexByte(0xAB), "AB");
}

// Two instructions, 1E and 50, share the name End of Day, so a name cannot be mapped back to one
// command. Unlisted pairs yield nullopt, not a placeholder text.
TEST(ZvtProtocol, NamesTheCommandsOfTheTable) {
  struct Case {
    std::uint8_t cls, ins;
    std::optional<std::string_view> name;
  } cases[] = {
      {0x05, 0x01, "Status Enquiry"}, {0x06, 0x00, "Registration"},  {0x06, 0x01, "Payment"},
      {0x06, 0x02, "Log Off"},        {0x06, 0x0C, "Refund (legacy)"}, {0x06, 0x10, "Send Totals"},
      {0x06, 0x1E, "End of Day"},     {0x06, 0x20, "Repeat Receipt"}, {0x06, 0x30, "Reversal"},
      {0x06, 0x31, "Refund"},         {0x06, 0x50, "End of Day"},    {0x06, 0xB0, "Abort"},
      {0x06, 0x99, std::nullopt},     {0x06, 0xA0, std::nullopt},    {0x80, 0x00, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ZvtProtocol::commandName(c.cls, c.ins), c.name);
}

}  // namespace
}  // namespace vz::zvt
