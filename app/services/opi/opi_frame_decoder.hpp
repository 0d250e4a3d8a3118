// Cuts the terminal's byte stream into OPI documents: a four-byte big-endian length, then that
// many bytes of ISO-8859-1 XML. Fed whatever the socket delivered; keeps a partial frame until the
// rest arrives, and refuses a length beyond the limit instead of buffering without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vz::app {

class OpiFrameDecoder {
 public:
  explicit OpiFrameDecoder(std::size_t maxDocumentBytes) : maxDocumentBytes_(maxDocumentBytes) {}

  // The documents these bytes complete (their ISO-8859-1 bytes, without the length), in order.
  // After a length above the limit the decoder is broken and takes nothing more.
  std::vector<std::string> feed(std::span<const std::uint8_t> bytes);
  bool broken() const { return state_ == State::broken; }
  std::uint32_t announcedLength() const { return length_; }
  // Back to the start of a frame (a new connection).
  void reset();

 private:
  enum class State { readingLength, readingDocument, broken };
  State state_ = State::readingLength;
  std::size_t maxDocumentBytes_;
  std::uint8_t lengthBytes_[4]{};
  std::size_t lengthRead_ = 0;
  std::uint32_t length_ = 0;
  std::string document_;
};

}  // namespace vz::app
