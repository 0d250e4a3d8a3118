// The register's byte stream, cut into segments as TCP may deliver it, through the link decoder:
// it never loses, invents or reorders a byte (the units it takes, written back, are the stream),
// it keeps no more than it was fed, and what our encoder writes reads back as the same unit.
#include "tests/fuzz/fuzz_check.hpp"
#include "zvt/zvt_link_codec.hpp"

#include <variant>

namespace {

using vz::zvt::Bytes;
using vz::zvt::ZvtLinkDecoder;
using vz::zvt::ZvtLinkEncoder;

// A unit as it stood in the stream.
Bytes linkUnitBytes(const vz::zvt::LinkUnit& unit) {
  if (std::holds_alternative<vz::zvt::LinkAck>(unit)) return {0x80, 0x00, 0x00};
  if (std::holds_alternative<vz::zvt::AsciiAck>(unit)) return {0x06};
  if (const auto* frame = std::get_if<vz::zvt::StxFrame>(&unit)) {
    Bytes out{0x02, std::uint8_t(frame->apdu.size() >> 8), std::uint8_t(frame->apdu.size() & 0xFF)};
    out.insert(out.end(), frame->apdu.begin(), frame->apdu.end());
    out.push_back(frame->receivedCheck);
    return out;
  }
  const auto& bare = std::get<vz::zvt::BareApdu>(unit);
  FUZZ_CHECK(bare.apdu.size() == bare.headerLength + bare.declaredLength);
  FUZZ_CHECK(bare.bufferedBefore >= bare.apdu.size());
  return bare.apdu;
}

ZvtLinkDecoder::Awaiting awaitingFor(std::uint8_t mode, std::size_t call) {
  const unsigned pick = mode < 3 ? mode : unsigned((call + mode) % 3);
  return static_cast<ZvtLinkDecoder::Awaiting>(pick);
}

void checkEncoderRoundTrip(std::span<const std::uint8_t> apdu) {
  // An STX frame of ours is one intact frame with the same APDU, whatever we are awaiting.
  ZvtLinkDecoder decoder;
  decoder.feed(ZvtLinkEncoder::stxFrame(apdu));
  auto unit = decoder.next(ZvtLinkDecoder::Awaiting::nothing);
  FUZZ_CHECK(unit.has_value());
  const auto* frame = std::get_if<vz::zvt::StxFrame>(&*unit);
  FUZZ_CHECK(frame != nullptr && frame->intact() && frame->apdu == Bytes(apdu.begin(), apdu.end()));
  FUZZ_CHECK(decoder.empty());

  // A bare APDU of ours is the same bytes with the length it announces (unless it starts like an
  // STX frame or is the acknowledgement itself).
  if (apdu.size() < 2 || apdu[0] == 0x02) return;
  const vz::zvt::link::CommandCode code{apdu[0], apdu[1]};
  const auto data = apdu.subspan(2);
  const Bytes encoded = ZvtLinkEncoder::apdu(code, data);
  ZvtLinkDecoder bareDecoder;
  bareDecoder.feed(encoded);
  auto bareUnit = bareDecoder.next(ZvtLinkDecoder::Awaiting::nothing);
  FUZZ_CHECK(bareUnit.has_value());
  if (ZvtLinkEncoder::isLinkAck(encoded)) {
    FUZZ_CHECK(std::holds_alternative<vz::zvt::LinkAck>(*bareUnit));
    return;
  }
  const auto* bare = std::get_if<vz::zvt::BareApdu>(&*bareUnit);
  FUZZ_CHECK(bare != nullptr && bare->apdu == encoded && bare->declaredLength == data.size());
  FUZZ_CHECK(bareDecoder.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Two bytes of set-up: what we await (0 to 2, or changing from call to call) and how the
  // stream is cut.
  const std::uint8_t mode = data[0] & 0x07;
  const std::size_t segment = 1 + data[1] % 64;
  const auto stream = vz::fuzz::bytesOf(data + 2, size - 2);

  ZvtLinkDecoder decoder;
  Bytes taken;
  std::size_t fed = 0;
  std::size_t calls = 0;
  while (fed < stream.size()) {
    const auto piece = stream.subspan(fed, std::min(segment, stream.size() - fed));
    decoder.feed(piece);
    fed += piece.size();
    while (auto unit = decoder.next(awaitingFor(mode, calls++))) {
      const Bytes bytes = linkUnitBytes(*unit);
      taken.insert(taken.end(), bytes.begin(), bytes.end());
    }
    FUZZ_CHECK(decoder.empty() == (decoder.state() == ZvtLinkDecoder::State::idle));
    FUZZ_CHECK(taken.size() + decoder.bufferedSize() == fed);
  }
  FUZZ_CHECK(Bytes(stream.begin(), stream.begin() + std::ptrdiff_t(taken.size())) == taken);

  // The register never sends an empty STX frame, so the decoder waits for a fifth byte.
  if (!stream.empty() && stream.size() <= 0xFFFF) checkEncoderRoundTrip(stream);
  return 0;
}
