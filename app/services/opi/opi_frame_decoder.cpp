#include "app/services/opi/opi_frame_decoder.hpp"

#include <algorithm>

namespace vz::app {

std::vector<std::string> OpiFrameDecoder::feed(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> documents;
  std::size_t i = 0;
  while (state_ != State::broken) {
    if (state_ == State::readingLength) {
      if (i == bytes.size()) break;
      lengthBytes_[lengthRead_++] = bytes[i++];
      if (lengthRead_ < 4) continue;
      lengthRead_ = 0;
      length_ = std::uint32_t(lengthBytes_[0]) << 24 | std::uint32_t(lengthBytes_[1]) << 16 |
                std::uint32_t(lengthBytes_[2]) << 8 | lengthBytes_[3];
      if (length_ > maxDocumentBytes_) {
        state_ = State::broken;
        break;
      }
      document_.clear();
      document_.reserve(length_);
      state_ = State::readingDocument;
    } else {
      const std::size_t take = std::min<std::size_t>(length_ - document_.size(), bytes.size() - i);
      document_.append(reinterpret_cast<const char*>(bytes.data() + i), take);
      i += take;
      if (document_.size() < length_) break;  // the rest comes with later bytes
      documents.push_back(std::move(document_));
      document_ = std::string();
      state_ = State::readingLength;
    }
  }
  return documents;
}

void OpiFrameDecoder::reset() {
  state_ = State::readingLength;
  lengthRead_ = 0;
  length_ = 0;
  document_.clear();
}

}  // namespace vz::app
