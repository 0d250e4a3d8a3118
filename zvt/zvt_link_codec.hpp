// The ZVT link layer as bytes: what the register's stream consists of (its acknowledgements, STX
// frames with an XOR check byte, bare length-prefixed APDUs) and how our answers are built.
// Pure: no sockets, no time, no log lines. The connection feeds received bytes in and sends what
// the encoders return.
#pragma once

#include "zvt/zvt_protocol.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <variant>

namespace vz::zvt {

namespace link {

// Transmission control bytes. There is no DLE doubling and no ETX on this link: a frame is STX,
// two length bytes, the APDU and the check byte.
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;  // never sent or expected here
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;

// The length byte that announces a 16-bit length (low byte first) after it.
inline constexpr std::uint8_t kExtendedLength = 0xFF;
// The longest data area a single length byte can announce.
inline constexpr std::size_t kLargestShortData = 0xFE;

struct CommandCode {
  std::uint8_t classByte;
  std::uint8_t instruction;
};
// Our answers and the register's acknowledgements.
inline constexpr CommandCode kPositiveCompletion{0x80, 0x00};  // 80 00 00: the link acknowledgement
inline constexpr CommandCode kNotSupported{0x84, 0x83};
inline constexpr CommandCode kIntermediateStatus{0x04, 0xFF};
inline constexpr CommandCode kStatusInformation{0x04, 0x0F};
inline constexpr CommandCode kCompletion{0x06, 0x0F};
inline constexpr CommandCode kPrintLine{0x06, 0xD1};
// Any APDU of this class is a host answer (a refusal or an error) of the register.
inline constexpr std::uint8_t kHostAnswerClass = 0x84;

// Bitmap (BMP) fields our link-level answers carry.
inline constexpr std::uint8_t kBmpStatusByte = 0x19;
inline constexpr std::uint8_t kBmpTerminalId = 0x29;
// The attribute byte of a print line: set on the last line of a receipt.
inline constexpr std::uint8_t kLastPrintLine = 0x80;

// Header and check byte around the APDU of an STX frame.
inline constexpr std::size_t kFrameOverhead = 4;

}  // namespace link

// ---- what the register sends -------------------------------------------------------------------

// 80 00 00: the register acknowledges what we sent.
struct LinkAck {};
// A single 06 while one of our frames waits for its acknowledgement (see ZvtLinkDecoder::next).
struct AsciiAck {};
// An STX frame, whole; its APDU is handled only when the check byte matches.
struct StxFrame {
  Bytes apdu;
  std::uint8_t receivedCheck = 0;
  std::uint8_t computedCheck = 0;
  bool intact() const { return receivedCheck == computedCheck; }
};
// A bare APDU: class, instruction, length (one byte, or FF and 16 bits low byte first), data.
struct BareApdu {
  Bytes apdu;
  std::size_t declaredLength = 0;
  std::size_t headerLength = 0;
  std::size_t bufferedBefore = 0;  // bytes buffered when it was taken out, it included
};
using LinkUnit = std::variant<LinkAck, AsciiAck, StxFrame, BareApdu>;

// Cuts the register's byte stream into link units. Bytes are fed as they arrive; next() takes
// the unit at the head of the buffer once it is complete. Whether a leading 06 is an
// acknowledgement depends on the moment it is looked at (a frame of ours may be waiting for one
// by then), so the head is read afresh on every call, and the state says what it waits for.
class ZvtLinkDecoder {
 public:
  enum class State {
    idle,             // nothing buffered
    frameHeader,      // 02 seen, its two length bytes (and the first APDU byte) not yet
    frameBody,        // an STX frame's length known, its APDU and check byte not complete
    apduHeader,       // a bare APDU whose class, instruction and length are not complete
    apduLength,       // a bare APDU with FF as its length byte, the 16-bit length not complete
    apduData,         // a bare APDU whose data area is not complete
    ackOrCommand,     // a lone 06 while a bare APDU of ours waits: its acknowledgement, or the
                      // first byte of a command whose rest is still on its way
  };

  // What of ours waits for the register's acknowledgement.
  enum class Awaiting {
    nothing,
    frame,  // an STX frame: a leading 06 is its acknowledgement
    apdu,   // a bare APDU: the register acknowledges with 80 00 00, so a 06 that starts a
            // command we know (06 02, log-off) is that command; any other 06 an acknowledgement.
            // A 06 with nothing after it yet waits for its next byte (State::ackOrCommand).
  };

  void feed(ByteSpan bytes) { buffer_.insert(buffer_.end(), bytes.begin(), bytes.end()); }
  // `restOverdue`: a lone 06 has waited long enough for a next byte; it is an acknowledgement.
  std::optional<LinkUnit> next(Awaiting awaiting, bool restOverdue = false);

  State state() const { return state_; }
  std::size_t bufferedSize() const { return buffer_.size(); }
  bool empty() const { return buffer_.empty(); }
  void clear();

 private:
  bool startsKnownCommand() const;
  std::optional<LinkUnit> takeFrame();
  std::optional<LinkUnit> takeBareApdu();
  Bytes take(std::size_t count);

  std::deque<std::uint8_t> buffer_;
  State state_ = State::idle;
};

// ---- what we send --------------------------------------------------------------------------------

struct ZvtLinkEncoder {
  // Class, instruction, length, data. Data longer than one length byte can announce is announced
  // with FF and a 16-bit length, low byte first.
  static Bytes apdu(link::CommandCode code, ByteSpan data = {});
  // STX, the APDU's length (high byte first), the APDU, the check byte.
  static Bytes stxFrame(ByteSpan apdu);
  // The XOR of both length bytes and every APDU byte.
  static std::uint8_t checkByte(std::uint8_t lengthHigh, std::uint8_t lengthLow, ByteSpan apdu);
  static bool isLinkAck(ByteSpan apdu);
};

}  // namespace vz::zvt
