/*
 * Cuts a byte stream into units with a state machine, so a unit may be split across calls at any
 * point. feed passes each byte to take, which collects it in current_ and hands a finished unit to
 * emit; next then drains ready_ in arrival order. At a unit's start stx_ selects the bare or the
 * framed path, and expected_ counts down the bytes still owed.
 */
#include "tools/zvt_register_simulator/register_stream_reader.hpp"

namespace vz::regsim {
void RegisterStreamReader::feed(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) take(b);
}

std::optional<StreamUnit> RegisterStreamReader::next() {
  if (ready_.empty()) return std::nullopt;
  StreamUnit unit = std::move(ready_.front());
  ready_.pop_front();
  return unit;
}

// The bytes may have been moved out of current_, so clear returns it to a known empty state. Each
// unit ends here, which is what readies the reader for the next one.
void RegisterStreamReader::emit(StreamUnit::Kind kind, Bytes bytes) {
  ready_.push_back({kind, std::move(bytes)});
  current_.clear();
  expected_ = 0;
  state_ = State::unitStart;
}

void RegisterStreamReader::take(std::uint8_t byte) {
  switch (state_) {
    case State::unitStart:
      if (!stx_) {
        current_ = {byte};
        state_ = State::instruction;
      } else if (byte == kAck) {
        emit(StreamUnit::Kind::ack, {byte});
      } else if (byte == kNak) {
        emit(StreamUnit::Kind::nak, {byte});
      } else if (byte == kStx) {
        current_ = {byte};
        state_ = State::frameLengthHigh;
      } else {
        emit(StreamUnit::Kind::stray, {byte});
      }
      return;

    case State::instruction:
      current_.push_back(byte);
      state_ = State::length;
      return;
    case State::length:
      current_.push_back(byte);
      if (byte == 0xFF) {
        state_ = State::extendedLengthLow;
      } else if (byte == 0) {
        // A unit without data must end here: the data state decrements before it tests, so a count
        // of 0 would wrap around.
        emit(StreamUnit::Kind::apdu, std::move(current_));
      } else {
        expected_ = byte;
        state_ = State::data;
      }
      return;
    case State::extendedLengthLow:
      current_.push_back(byte);
      // The low byte comes first: FF 2C 01 gives 0x2C + 1 * 256 = 300 data bytes.
      expected_ = byte;
      state_ = State::extendedLengthHigh;
      return;
    case State::extendedLengthHigh:
      current_.push_back(byte);
      expected_ |= std::size_t{byte} << 8;
      if (expected_ == 0) {
        emit(StreamUnit::Kind::apdu, std::move(current_));
      } else {
        state_ = State::data;
      }
      return;
    case State::data:
      current_.push_back(byte);
      if (--expected_ == 0) emit(StreamUnit::Kind::apdu, std::move(current_));
      return;

    case State::frameLengthHigh:
      current_.push_back(byte);
      // The high byte comes first, unlike the bare extended length: 01 2C gives 300.
      expected_ = std::size_t{byte} << 8;
      state_ = State::frameLengthLow;
      return;
    case State::frameLengthLow:
      current_.push_back(byte);
      expected_ |= byte;
      state_ = expected_ == 0 ? State::frameCheck : State::frameApdu;
      return;
    case State::frameApdu:
      current_.push_back(byte);
      if (--expected_ == 0) state_ = State::frameCheck;
      return;
    case State::frameCheck: {
      // Skips 02 and the two length bytes. The check byte is not in current_ yet, so the rest is
      // exactly the APDU, empty for length 0.
      Bytes apdu(current_.begin() + 3, current_.end());
      if (byte == stxCheckByte(apdu)) {
        emit(StreamUnit::Kind::apdu, std::move(apdu));
      } else {
        current_.push_back(byte);
        emit(StreamUnit::Kind::badFrame, std::move(current_));
      }
      return;
    }
  }
}

}  // namespace vz::regsim
