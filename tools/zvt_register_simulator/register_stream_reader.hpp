// What the register reads from the terminal's byte stream: bare APDUs (class, instruction, length,
// data), or in STX mode frames (02, length, APDU, check byte) and the single ACK/NAK bytes. Fed
// bytes as they arrive; emits complete units.
#pragma once

#include "tools/zvt_register_simulator/register_codec.hpp"

#include <deque>
#include <optional>
#include <span>

namespace vz::regsim {

struct StreamUnit {
  enum class Kind {
    apdu,      // a complete APDU (bare, or unwrapped from a good STX frame)
    ack,       // 06 (STX mode)
    nak,       // 15 (STX mode)
    badFrame,  // an STX frame whose check byte did not match; `bytes` is the whole frame
    stray,     // a byte that cannot start anything in STX mode
  };
  Kind kind = Kind::apdu;
  Bytes bytes;
};

class RegisterStreamReader {
 public:
  explicit RegisterStreamReader(bool stx) : stx_(stx) {}

  void feed(std::span<const std::uint8_t> bytes);
  std::optional<StreamUnit> next();
  // Bytes of a unit not complete yet.
  std::size_t pendingBytes() const { return current_.size(); }

 private:
  enum class State {
    unitStart,
    instruction,       // bare: after the class byte
    length,            // bare: the one-byte length, or FF
    extendedLengthLow,
    extendedLengthHigh,
    data,              // bare: the data area
    frameLengthHigh,   // STX: after 02
    frameLengthLow,
    frameApdu,
    frameCheck,
  };

  void take(std::uint8_t byte);
  void emit(StreamUnit::Kind kind, Bytes bytes);

  bool stx_;
  State state_ = State::unitStart;
  Bytes current_;          // the APDU (or frame) read so far
  std::size_t expected_ = 0;  // data or APDU bytes still to come
  std::deque<StreamUnit> ready_;
};

}  // namespace vz::regsim
