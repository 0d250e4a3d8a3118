#include "zvt/zvt_link_codec.hpp"

namespace vz::zvt {

using namespace link;

void ZvtLinkDecoder::clear() {
  buffer_.clear();
  state_ = State::idle;
}

Bytes ZvtLinkDecoder::take(std::size_t count) {
  Bytes taken(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(count));
  buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(count));
  return taken;
}

std::optional<LinkUnit> ZvtLinkDecoder::next(Awaiting awaiting, bool restOverdue) {
  state_ = State::idle;
  if (buffer_.empty()) return std::nullopt;
  // The register's acknowledgements come first: 80 00 00 whether or not we wait for one, a 06
  // only while we do (otherwise it is the class byte of the next APDU). A register that speaks
  // bare APDUs may send its next command while our APDU still waits (our status information after
  // a completion crosses its log-off): a 06 that starts a command we know is that command. A
  // register that writes byte by byte sends that 06 in a segment of its own, so a lone 06 waits
  // for its next byte until the connection says the rest is overdue.
  if (buffer_.size() >= 3 && buffer_[0] == kPositiveCompletion.classByte &&
      buffer_[1] == kPositiveCompletion.instruction && buffer_[2] == 0x00) {
    take(3);
    return LinkAck{};
  }
  if (buffer_[0] == kAck && awaiting == Awaiting::apdu && buffer_.size() == 1 && !restOverdue) {
    state_ = State::ackOrCommand;
    return std::nullopt;
  }
  if (buffer_[0] == kAck && (awaiting == Awaiting::frame ||
                             (awaiting == Awaiting::apdu && !startsKnownCommand()))) {
    take(1);
    return AsciiAck{};
  }
  return buffer_[0] == kStx ? takeFrame() : takeBareApdu();
}

bool ZvtLinkDecoder::startsKnownCommand() const {
  return buffer_.size() >= 2 && ZvtProtocol::commandName(buffer_[0], buffer_[1]).has_value();
}

std::optional<LinkUnit> ZvtLinkDecoder::takeFrame() {
  // Five bytes at least, even for an empty APDU: the register never sends one.
  if (buffer_.size() < 5) {
    state_ = State::frameHeader;
    return std::nullopt;
  }
  const std::size_t length = std::size_t(buffer_[1]) * 256 + buffer_[2];
  if (buffer_.size() < length + kFrameOverhead) {
    state_ = State::frameBody;
    return std::nullopt;
  }
  Bytes frame = take(length + kFrameOverhead);
  StxFrame unit;
  unit.apdu.assign(frame.begin() + 3, frame.begin() + 3 + std::ptrdiff_t(length));
  unit.receivedCheck = frame.back();
  unit.computedCheck = ZvtLinkEncoder::checkByte(frame[1], frame[2], unit.apdu);
  return unit;
}

std::optional<LinkUnit> ZvtLinkDecoder::takeBareApdu() {
  if (buffer_.size() <= 2) {
    state_ = State::apduHeader;
    return std::nullopt;
  }
  std::size_t length = buffer_[2];
  const bool extended = length == kExtendedLength;
  const std::size_t headerLength = extended ? 5 : 3;
  if (buffer_.size() < headerLength) {
    state_ = State::apduLength;
    return std::nullopt;
  }
  if (extended) length = std::size_t(buffer_[3]) + std::size_t(buffer_[4]) * 256;
  if (buffer_.size() < headerLength + length) {
    state_ = State::apduData;
    return std::nullopt;
  }
  BareApdu unit;
  unit.declaredLength = length;
  unit.headerLength = headerLength;
  unit.bufferedBefore = buffer_.size();
  unit.apdu = take(headerLength + length);
  return unit;
}

Bytes ZvtLinkEncoder::apdu(CommandCode code, ByteSpan data) {
  Bytes out{code.classByte, code.instruction};
  if (data.size() <= kLargestShortData) {
    out.push_back(static_cast<std::uint8_t>(data.size()));
  } else {
    out.push_back(kExtendedLength);
    out.push_back(static_cast<std::uint8_t>(data.size() & 0xFF));
    out.push_back(static_cast<std::uint8_t>((data.size() >> 8) & 0xFF));
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::uint8_t ZvtLinkEncoder::checkByte(std::uint8_t lengthHigh, std::uint8_t lengthLow, ByteSpan apdu) {
  std::uint8_t check = lengthHigh ^ lengthLow;
  for (std::uint8_t b : apdu) check ^= b;
  return check;
}

Bytes ZvtLinkEncoder::stxFrame(ByteSpan apdu) {
  const auto high = static_cast<std::uint8_t>((apdu.size() >> 8) & 0xFF);
  const auto low = static_cast<std::uint8_t>(apdu.size() & 0xFF);
  Bytes frame{kStx, high, low};
  frame.insert(frame.end(), apdu.begin(), apdu.end());
  frame.push_back(checkByte(high, low, apdu));
  return frame;
}

bool ZvtLinkEncoder::isLinkAck(ByteSpan apdu) {
  return apdu.size() >= 3 && apdu[0] == kPositiveCompletion.classByte &&
         apdu[1] == kPositiveCompletion.instruction && apdu[2] == 0x00;
}

}  // namespace vz::zvt
