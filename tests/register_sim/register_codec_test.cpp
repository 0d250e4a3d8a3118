/*
 * Checks the register simulator's byte handling without a network: building commands, framing
 * them, converting BCD and amounts, describing terminal messages in words, cutting a stream into
 * units and parsing command words. Expected bytes are written out as hex text instead of being
 * computed, so a mistake shared by encoder and decoder still shows. Table-driven tests attach the
 * input to the failure message where the hex alone would not tell which case broke.
 */
#include "tools/zvt_register_simulator/apdu_description.hpp"
#include "tools/zvt_register_simulator/register_codec.hpp"
#include "tools/zvt_register_simulator/register_command.hpp"
#include "tools/zvt_register_simulator/register_stream_reader.hpp"

#include <gtest/gtest.h>

using namespace vz::regsim;

namespace {

// The two literals join into one message. Its length byte 37 hex stands for the 55 data bytes that
// follow, so adding or removing a field means changing it too.
constexpr const char* kWorkedStatusInformation =
    "04 0F 37 27 00 04 00 00 00 00 12 50 0B 00 00 02 0C 14 05 09 0D 03 03 22 F0 F8 54 12 EE EE EE "
    "EE 11 11 29 00 61 18 04 49 09 78 87 00 02 88 00 00 02 8A 0A 8B F0 F4 56 69 73 61";

// Amounts are in minor units and fill six BCD bytes: 1250 becomes 00 00 00 00 12 50, and
// 999999999999 uses all twelve digits. The third byte is the data length, 0A for the payment: 1 +
// 6 + 3 bytes. A reversal without a receipt number leaves out the 87 field, so its length drops
// from 06 to 03.
TEST(RegisterCodec, CommandApdusAsOnTheWire) {
  struct Case {
    Bytes apdu;
    const char* hex;
  } cases[] = {
      {registrationApdu(), "06 00 06 00 00 00 8E 09 78"},
      {paymentApdu(1250), "06 01 0A 04 00 00 00 00 12 50 49 09 78"},
      {paymentApdu(999999999999), "06 01 0A 04 99 99 99 99 99 99 49 09 78"},
      {refundApdu(1000), "06 31 0D 00 00 00 04 00 00 00 00 10 00 49 09 78"},
      {reversalApdu(std::nullopt), "06 30 03 00 00 00"},
      {reversalApdu(12), "06 30 06 00 00 00 87 00 12"},
      {statusEnquiryApdu(), "05 01 03 00 00 00"},
      {repeatReceiptApdu(), "06 20 03 00 00 00"},
      {sendTotalsApdu(), "06 10 03 00 00 00"},
      {endOfDayApdu(), "06 50 03 00 00 00"},
      {abortApdu(), "06 B0 00"},
      {logOffApdu(), "06 02 00"},
      {positiveAcknowledgement(), "80 00 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(toHex(c.apdu), c.hex);
}

// A frame is 02, a two-byte length with the high byte first, the APDU and a check byte. The check
// leaves out the leading 02: for 06 00 00 it is 00 ^ 03 ^ 06 ^ 00 ^ 00 = 05.
TEST(RegisterCodec, StxFramesCarryTheXorOfLengthAndApdu) {
  struct Case {
    const char* apdu;
    const char* frame;
  } cases[] = {
      {"06 00 00", "02 00 03 06 00 00 05"},
      {"80 00 00", "02 00 03 80 00 00 83"},
      {"06 01 0A 04 00 00 00 00 12 50 49 09 78", "02 00 0D 06 01 0A 04 00 00 00 00 12 50 49 09 78 7E"},
      {"06 0F 07 19 00 29 00 61 18 04", "02 00 0A 06 0F 07 19 00 29 00 61 18 04 49"},
  };
  for (const auto& c : cases) EXPECT_EQ(toHex(stxFrame(hexToBytes(c.apdu))), c.frame) << c.apdu;
}

// A length too big for one byte is written as FF and two bytes, low byte first: 300 is 012C hex,
// so 2C 01. With two command bytes in front, the header takes five bytes and the total is 305.
TEST(RegisterCodec, LongDataUsesTheExtendedLength) {
  Bytes data(300, 0x20);
  Bytes apdu = makeApdu(0x06, 0xD3, data);
  EXPECT_EQ(toHex(std::span(apdu).first(5)), "06 D3 FF 2C 01");
  EXPECT_EQ(apdu.size(), 305u);
}

TEST(RegisterCodec, BcdAndAmounts) {
  // Short numbers are padded with zeros on the left to fill the requested bytes.
  EXPECT_EQ(toHex(encodeBcd(611804, 4)), "00 61 18 04");
  EXPECT_EQ(toHex(encodeBcd(978, 2)), "09 78");
  // Two bytes hold four digits, so five digits must throw and not be cut short.
  EXPECT_THROW(encodeBcd(10000, 2), std::invalid_argument);
  EXPECT_EQ(decodeBcd(hexToBytes("00 00 00 00 12 50")), 1250u);
  // The nibble A is not a decimal digit, which makes the whole value unreadable.
  EXPECT_EQ(decodeBcd(hexToBytes("00 1A")), std::nullopt);

  // Both separators are accepted, and a single decimal digit means tenths, so "12,5" is 1250. Ten
  // digits before the separator are the limit, since with two decimals they fill the twelve BCD
  // digits; eleven are refused. A bare trailing point, a sign or a third decimal is refused too,
  // never rounded.
  struct Case {
    const char* text;
    std::optional<std::int64_t> minor;
  } cases[] = {{"12.50", 1250}, {"12,5", 1250}, {"7", 700}, {"0.01", 1}, {"9999999999.99", 999999999999},
               {"12.505", std::nullopt}, {"-1", std::nullopt}, {"1.", std::nullopt}, {"", std::nullopt},
               {"abc", std::nullopt}, {"99999999999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parseAmount(c.text), c.minor) << c.text;
  // Output uses a comma and keeps two decimals even below one unit.
  EXPECT_EQ(formatMinorUnits(1250), "12,50");
  EXPECT_EQ(formatMinorUnits(5), "0,05");
}

// Spaces between bytes and the case of the digits do not matter on input, while output is upper
// case with spaces. A lone digit left at the end or a non-hex letter throws.
TEST(RegisterCodec, HexText) {
  EXPECT_EQ(toHex(hexToBytes("0a ff 06")), "0A FF 06");
  EXPECT_EQ(toHex(hexToBytes("060F00")), "06 0F 00");
  EXPECT_THROW(hexToBytes("06 0"), std::invalid_argument);
  EXPECT_THROW(hexToBytes("zz"), std::invalid_argument);
}

TEST(ApduDescription, StatusInformationFields) {
  Bytes apdu = hexToBytes(kWorkedStatusInformation);
  EXPECT_EQ(apduName(apdu), "Status information");
  EXPECT_EQ(statusResultCode(apdu), 0);
  // Fields are listed in message order. In field 22, F0 F8 gives a length of 08, so eight bytes
  // follow, and each of the eight E nibbles among them is shown as an asterisk.
  EXPECT_EQ(describeFields(apdu), (std::vector<std::string>{
                                      "27 result code 00 (success)",
                                      "04 amount 1250 (12,50)",
                                      "0B trace number 2",
                                      "0C time 14:05:09",
                                      "0D date 03-03 (MM-DD)",
                                      "22 card number 5412********1111",
                                      "29 terminal id 00611804",
                                      "49 currency 978",
                                      "87 receipt number 2",
                                      "88 turnover number 2",
                                      "8A card type 10 (0A)",
                                      "8B card name \"Visa\"",
                                  }));
}

// In a print line the first data byte is an attribute: 80 marks the last line, 00 an ordinary one.
// For 84 83 00 the second byte is the error code itself, so there is no data to walk.
TEST(ApduDescription, OtherTerminalMessages) {
  struct Case {
    const char* apdu;
    const char* name;
    std::vector<std::string> fields;
  } cases[] = {
      {"04 0F 02 27 8F", "Status information", {"27 result code 8F"}},
      {"06 0F 07 19 00 29 00 61 18 04", "Completion", {"19 status byte 0 (00)", "29 terminal id 00611804"}},
      {"06 0F 00", "Completion", {}},
      {"04 FF 01 0F", "Intermediate status", {"intermediate status 0F"}},
      {"06 D1 12 00 44 69 65 20 5A 61 68 6C 75 6E 67 20 77 75 72 64 65", "Print line",
       {"print line \"Die Zahlung wurde\""}},
      {"06 D1 02 80 20", "Print line", {"last print line \" \""}},
      {"84 83 00", "Negative acknowledgement", {"error code 83"}},
      {"80 00 00", "Positive acknowledgement", {}},
      {"06 1E 01 6C", "Abort (from terminal)", {}},
      // An unknown tag stops the walk; the rest is shown as it came.
      {"04 0F 05 27 00 F7 01 02", "Status information", {"27 result code 00 (success)", "undecoded F7 01 02"}},
      // A truncated LLVAR is not read past the end.
      {"04 0F 04 22 F0 F8 54", "Status information", {"undecoded 22 F0 F8 54"}},
  };
  for (const auto& c : cases) {
    Bytes apdu = hexToBytes(c.apdu);
    EXPECT_EQ(apduName(apdu), c.name) << c.apdu;
    EXPECT_EQ(describeFields(apdu), c.fields) << c.apdu;
  }
  // The code is returned for failures as well; nullopt means that the message carries no result
  // code, which differs from a code of 0.
  EXPECT_EQ(statusResultCode(hexToBytes("04 0F 02 27 8E")), 0x8E);
  EXPECT_EQ(statusResultCode(hexToBytes("06 0F 00")), std::nullopt);
}

// Drains the reader until no complete unit is left; bytes of an unfinished unit stay inside and
// add nothing to the list.
std::vector<std::string> unitsOf(RegisterStreamReader& reader) {
  std::vector<std::string> out;
  while (auto unit = reader.next()) {
    // Indexed by the numeric value of the unit's kind, so the order must follow that enum.
    static const char* kKinds[] = {"apdu", "ack", "nak", "badFrame", "stray"};
    out.push_back(std::string(kKinds[static_cast<int>(unit->kind)]) + " " + toHex(unit->bytes));
  }
  return out;
}

TEST(RegisterStreamReader, BareApdusInAnySplit) {
  // The third message uses the extended length FF 03 00, and its data begins with 80, which must
  // not be taken for the start of an acknowledgement.
  const Bytes stream = hexToBytes("80 00 00 04 FF 01 0F 06 D1 FF 03 00 80 41 42 06 0F 00");
  const std::vector<std::string> expected = {"apdu 80 00 00", "apdu 04 FF 01 0F",
                                             "apdu 06 D1 FF 03 00 80 41 42", "apdu 06 0F 00"};
  // Both ends are included, so the first and last rounds also feed an empty span.
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    RegisterStreamReader reader(false);
    reader.feed(std::span(stream).first(split));
    reader.feed(std::span(stream).subspan(split));
    EXPECT_EQ(unitsOf(reader), expected) << "split at " << split;
  }
  RegisterStreamReader byteByByte(false);
  // Each span covers only the loop's copy of one byte, so the reader has to keep the bytes itself.
  for (auto b : stream) byteByByte.feed(std::span(&b, 1));
  EXPECT_EQ(unitsOf(byteByByte), expected);
}

// A wrong check byte (0B where 00 ^ 03 ^ 06 ^ 0F ^ 00 gives 0A) yields the whole frame as
// badFrame. A byte that cannot start a unit comes out as stray, and reading resumes at the next
// 02.
TEST(RegisterStreamReader, StxFramesAcksAndBadCheckBytes) {
  struct Case {
    const char* stream;
    std::vector<std::string> units;
  } cases[] = {
      {"06 02 00 03 80 00 00 83", {"ack 06", "apdu 80 00 00"}},
      {"15", {"nak 15"}},
      {"02 00 05 04 0F 02 27 00 2B 02 00 03 06 0F 00 0A", {"apdu 04 0F 02 27 00", "apdu 06 0F 00"}},
      {"02 00 03 06 0F 00 0B", {"badFrame 02 00 03 06 0F 00 0B"}},
      {"80 02 00 03 06 0F 00 0A", {"stray 80", "apdu 06 0F 00"}},
      {"02 00 05 04 0F", {}},  // incomplete: waits
  };
  for (const auto& c : cases) {
    RegisterStreamReader reader(true);
    reader.feed(hexToBytes(c.stream));
    EXPECT_EQ(unitsOf(reader), c.units) << c.stream;
  }
}

// Words after a command belong to it only if it takes them, so the second "reverse" stands without
// a receipt number. "refund 3" means three whole units, 300 minor units, and "raw" passes its
// bytes through unchanged.
TEST(RegisterCommand, WordsToCommands) {
  auto commands = parseCommands({"register", "pay", "12.50", "refund", "3", "reverse", "--receipt", "3",
                                 "reverse", "status", "receipt", "totals", "end-of-day", "abort", "raw",
                                 "06 99 00"});
  std::vector<std::string> seen;
  for (const auto& c : commands) seen.push_back(c.text + " = " + toHex(c.apdu()));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "register = 06 00 06 00 00 00 8E 09 78",
                      "pay 12.50 = 06 01 0A 04 00 00 00 00 12 50 49 09 78",
                      "refund 3 = 06 31 0D 00 00 00 04 00 00 00 00 03 00 49 09 78",
                      "reverse --receipt 3 = 06 30 06 00 00 00 87 00 03",
                      "reverse = 06 30 03 00 00 00",
                      "status = 05 01 03 00 00 00",
                      "receipt = 06 20 03 00 00 00",
                      "totals = 06 10 03 00 00 00",
                      "end-of-day = 06 50 03 00 00 00",
                      "abort = 06 B0 00",
                      "raw 06 99 00 = 06 99 00",
                  }));
  // In order: a missing amount, a bad amount, an unknown word, a receipt number too long for two
  // BCD bytes, an APDU without its length byte, and a non-hex digit. The first entry spells out
  // its type because the loop's list type is deduced from it.
  for (std::vector<std::string> bad : {std::vector<std::string>{"pay"}, {"pay", "x"}, {"dance"},
                                       {"reverse", "--receipt", "10000"}, {"raw", "06 99"}, {"raw", "0G"}}) {
    EXPECT_THROW(parseCommands(bad), UsageError) << bad[0];
  }
}

}  // namespace
