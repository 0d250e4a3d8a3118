// The link layer's bytes without a socket: the register's stream cut into units, and our frames.
#include "zvt/zvt_link_codec.hpp"

#include "tests/zvt/hex_bytes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace vz::zvt {
namespace {

using vz::testing::bytes;
using State = ZvtLinkDecoder::State;
using Awaiting = ZvtLinkDecoder::Awaiting;

// Turns a unit into one line of text, so a table case can list its expected units as strings and a
// failure prints them readably. The visitor needs an overload for each alternative of LinkUnit;
// std::visit does not compile without one.
std::string describe(const LinkUnit& unit) {
  struct {
    std::string operator()(const LinkAck&) const { return "link ack"; }
    std::string operator()(const AsciiAck&) const { return "ascii ack"; }
    // The computed check byte appears just when it differs from the received one, which lets a
    // case pin both values of a broken frame.
    std::string operator()(const StxFrame& f) const {
      return "frame " + ZvtProtocol::hex(f.apdu) + " check " + ZvtProtocol::hexByte(f.receivedCheck) +
             (f.intact() ? " ok" : " expected " + ZvtProtocol::hexByte(f.computedCheck));
    }
    // The buffered number counts the bytes held before this unit was taken out, including those of
    // later units: with 06 02 00 and a ten-byte payment in one segment it is 13 for the first and
    // 10 for the second.
    std::string operator()(const BareApdu& a) const {
      return "apdu " + ZvtProtocol::hex(a.apdu) + " declared " + std::to_string(a.declaredLength) +
             " header " + std::to_string(a.headerLength) + " buffered " + std::to_string(a.bufferedBefore);
    }
  } visitor;
  return std::visit(visitor, unit);
}

struct DecoderCase {
  const char* name;
  std::vector<const char*> segments;  // as they arrive; units are taken after each
  // Stays the same for the whole case. It tells the decoder what we have sent that is still
  // unacknowledged, and that decides how a leading 06 is read.
  Awaiting awaiting;
  std::vector<std::string> units;
  // State and leftover size are taken after the last next() has returned nothing, so they describe
  // the incomplete rest: 06 01 FF 07 stops in apduLength with 4 bytes kept.
  State finalState;
  std::size_t leftOver;
};

TEST(ZvtLinkDecoder, CutsTheRegistersStreamIntoUnits) {
  const DecoderCase cases[] = {
      {"STX frame of a registration", {"02 00 03 06 00 00 05"}, Awaiting::nothing, {"frame 06 00 00 check 05 ok"}, State::idle, 0},
      {"STX frame with a wrong check byte", {"02 00 03 06 00 00 07"}, Awaiting::nothing,
       {"frame 06 00 00 check 07 expected 05"}, State::idle, 0},
      {"our own link ack inside a frame is just an APDU", {"02 00 03 80 00 00 83"}, Awaiting::frame,
       {"frame 80 00 00 check 83 ok"}, State::idle, 0},
      {"two APDUs in one segment", {"06 02 00 06 01 07 04 00 00 00 00 12 50"}, Awaiting::nothing,
       {"apdu 06 02 00 declared 0 header 3 buffered 13",
        "apdu 06 01 07 04 00 00 00 00 12 50 declared 7 header 3 buffered 10"},
       State::idle, 0},
      {"an APDU split over two segments", {"06 01 07 04 00", "00 00 00 12 50"}, Awaiting::nothing,
       {"apdu 06 01 07 04 00 00 00 00 12 50 declared 7 header 3 buffered 10"}, State::idle, 0},
      {"extended length", {"06 01 FF 07 00 04 00 00 00 00 12 50"}, Awaiting::nothing,
       {"apdu 06 01 FF 07 00 04 00 00 00 00 12 50 declared 7 header 5 buffered 12"}, State::idle, 0},
      {"link ack while nothing waits", {"80 00 00"}, Awaiting::nothing, {"link ack"}, State::idle, 0},
      {"link ack before a command", {"80 00 00 06 00 00"}, Awaiting::nothing,
       {"link ack", "apdu 06 00 00 declared 0 header 3 buffered 3"}, State::idle, 0},
      {"ascii ack while a frame waits", {"06"}, Awaiting::frame, {"ascii ack"}, State::idle, 0},
      {"lone 06 while nothing waits stays", {"06"}, Awaiting::nothing, {}, State::apduHeader, 1},
      {"06 nobody waited for starts an APDU", {"06", "06 01 07"}, Awaiting::nothing,
       {"apdu 06 06 01 07 declared 1 header 3 buffered 4"}, State::idle, 0},
      {"a command of a bare register crosses our frame", {"06 02 00"}, Awaiting::apdu,
       {"apdu 06 02 00 declared 0 header 3 buffered 3"}, State::idle, 0},
      {"lone 06 while our bare APDU waits waits for its next byte", {"06"}, Awaiting::apdu, {},
       State::ackOrCommand, 1},
      {"a log-off split after its 06 crosses our bare APDU", {"06", "02 00"}, Awaiting::apdu,
       {"apdu 06 02 00 declared 0 header 3 buffered 3"}, State::idle, 0},
      {"06, then a link ack, acknowledges our bare APDU", {"06", "80 00 00"}, Awaiting::apdu,
       {"ascii ack", "link ack"}, State::idle, 0},
      {"06 before a link ack acknowledges our bare APDU", {"06 80 00 00"}, Awaiting::apdu,
       {"ascii ack", "link ack"}, State::idle, 0},
      {"06 before the next bare command acknowledges our bare APDU", {"06 06 00 00"}, Awaiting::apdu,
       {"ascii ack", "apdu 06 00 00 declared 0 header 3 buffered 3"}, State::idle, 0},
      {"06 then a frame, both after our frame", {"06 02 00 03 06 02 00 07"}, Awaiting::frame,
       {"ascii ack", "frame 06 02 00 check 07 ok"}, State::idle, 0},
      {"NAK is no acknowledgement", {"15"}, Awaiting::frame, {}, State::apduHeader, 1},
      {"partial link ack", {"80 00"}, Awaiting::frame, {}, State::apduHeader, 2},
      {"host answer is an APDU here", {"84 9C 00"}, Awaiting::frame, {"apdu 84 9C 00 declared 0 header 3 buffered 3"},
       State::idle, 0},
      {"frame header incomplete", {"02 00 03 06"}, Awaiting::nothing, {}, State::frameHeader, 4},
      {"frame body incomplete", {"02 00 03 06 00"}, Awaiting::nothing, {}, State::frameBody, 5},
      {"extended length incomplete", {"06 01 FF 07"}, Awaiting::nothing, {}, State::apduLength, 4},
      {"data incomplete", {"06 01 07 04 00"}, Awaiting::nothing, {}, State::apduData, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZvtLinkDecoder decoder;
    std::vector<std::string> units;
    for (const char* segment : c.segments) {
      decoder.feed(bytes(segment));
      while (auto unit = decoder.next(c.awaiting)) units.push_back(describe(*unit));
    }
    EXPECT_EQ(units, c.units);
    EXPECT_EQ(decoder.state(), c.finalState);
    EXPECT_EQ(decoder.bufferedSize(), c.leftOver);
  }
}

TEST(ZvtLinkDecoder, ALeadingByteIsReadAgainOnceAFrameWaits) {
  // A 06 that came while nothing waited is taken as the acknowledgement of a frame sent since.
  ZvtLinkDecoder decoder;
  decoder.feed(bytes("06"));
  EXPECT_FALSE(decoder.next(Awaiting::nothing).has_value());
  // Nothing is fed in between: the same buffered byte gets a new meaning because the awaited kind
  // is passed with each call and not remembered from the last one.
  auto unit = decoder.next(Awaiting::frame);
  ASSERT_TRUE(unit.has_value());
  EXPECT_EQ(describe(*unit), "ascii ack");
  EXPECT_TRUE(decoder.empty());
}

TEST(ZvtLinkDecoder, LoneAckWithNothingAfterItIsTheAcknowledgementOnceTheRestIsOverdue) {
  ZvtLinkDecoder decoder;
  decoder.feed(bytes("06"));
  EXPECT_FALSE(decoder.next(Awaiting::apdu).has_value());
  EXPECT_EQ(decoder.state(), State::ackOrCommand);
  auto unit = decoder.next(Awaiting::apdu, true);
  ASSERT_TRUE(unit.has_value());
  EXPECT_EQ(describe(*unit), "ascii ack");
  EXPECT_TRUE(decoder.empty());
}

TEST(ZvtLinkDecoder, ClearDropsWhatWasBuffered) {
  ZvtLinkDecoder decoder;
  // The header announces 0x0010 = 16 bytes and just one has come. If clear() kept anything, the
  // link ack fed below would be taken as part of this frame's body.
  decoder.feed(bytes("02 00 10 06"));
  EXPECT_FALSE(decoder.next(Awaiting::nothing).has_value());
  decoder.clear();
  EXPECT_TRUE(decoder.empty());
  EXPECT_EQ(decoder.state(), State::idle);
  decoder.feed(bytes("80 00 00"));
  EXPECT_EQ(describe(*decoder.next(Awaiting::nothing)), "link ack");
}

TEST(ZvtLinkEncoder, BuildsOurAnswersAsTheProtocolTablesShowThem) {
  struct Case {
    const char* name;
    Bytes encoded;
    const char* wire;
  };
  // One leading byte 80 and the 17 characters of the text make 18 data bytes, which is the length
  // byte 12 in the expected line.
  Bytes printLine = bytes("80");
  for (char c : std::string("Die Zahlung wurde")) printLine.push_back(static_cast<std::uint8_t>(c));
  const Case cases[] = {
      {"positive completion", ZvtLinkEncoder::apdu(link::kPositiveCompletion), "80 00 00"},
      {"not supported", ZvtLinkEncoder::apdu(link::kNotSupported), "84 83 00"},
      {"intermediate status", ZvtLinkEncoder::apdu(link::kIntermediateStatus, bytes("0A")), "04 FF 01 0A"},
      {"completion with status byte and terminal id",
       ZvtLinkEncoder::apdu(link::kCompletion, bytes("19 00 29 29 00 10 01")), "06 0F 07 19 00 29 29 00 10 01"},
      {"status information", ZvtLinkEncoder::apdu(link::kStatusInformation, bytes("27 00")), "04 0F 02 27 00"},
      {"last print line", ZvtLinkEncoder::apdu(link::kPrintLine, printLine),
       "06 D1 12 80 44 69 65 20 5A 61 68 6C 75 6E 67 20 77 75 72 64 65"},
      {"STX frame of a registration", ZvtLinkEncoder::stxFrame(bytes("06 00 00")), "02 00 03 06 00 00 05"},
      {"STX frame of our link ack", ZvtLinkEncoder::stxFrame(bytes("80 00 00")), "02 00 03 80 00 00 83"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZvtProtocol::hex(c.encoded), c.wire);
  }
}

TEST(ZvtLinkEncoder, DataTooLongForOneLengthByteIsAnnouncedExtended) {
  // FF as a single length byte would announce the extended form: 255 data bytes must use it.
  const Bytes fits(254, 0x20);
  const Bytes tooLong(255, 0x20);
  const Bytes wide(300, 0x20);
  // 254 is FE and still fits the short form with its 3-byte header. The comparisons look at the
  // header alone, since the data is plain filler.
  const Bytes narrow = ZvtLinkEncoder::apdu(link::kPrintLine, fits);
  EXPECT_EQ(ZvtProtocol::hex(Bytes(narrow.begin(), narrow.begin() + 3)), "06 D1 FE");
  const Bytes extended = ZvtLinkEncoder::apdu(link::kPrintLine, tooLong);
  // After the marker FF the length follows low byte first: 255 is FF 00, and 300 = 0x012C is 2C 01
  // below.
  EXPECT_EQ(ZvtProtocol::hex(Bytes(extended.begin(), extended.begin() + 5)), "06 D1 FF FF 00");
  EXPECT_EQ(extended.size(), 5u + 255u);
  const Bytes wider = ZvtLinkEncoder::apdu(link::kPrintLine, wide);
  EXPECT_EQ(ZvtProtocol::hex(Bytes(wider.begin(), wider.begin() + 5)), "06 D1 FF 2C 01");
  // And the decoder reads it back as one unit.
  ZvtLinkDecoder decoder;
  decoder.feed(wider);
  auto unit = decoder.next(Awaiting::nothing);
  ASSERT_TRUE(unit.has_value());
  // std::get throws if the unit is not a bare APDU, so this line checks the kind of unit as well
  // as the length.
  EXPECT_EQ(std::get<BareApdu>(*unit).declaredLength, 300u);
  EXPECT_TRUE(decoder.empty());
}

}  // namespace
}  // namespace vz::zvt
