// The terminal's byte stream, cut into segments, through the OPI frame decoder: every document is
// exactly what its length announced, the same wherever the stream was cut; nothing beyond the
// limit is buffered, and once broken the decoder takes nothing more.
#include "app/services/opi/opi_frame_decoder.hpp"
#include "tests/fuzz/fuzz_check.hpp"

#include <string>
#include <vector>

namespace {

constexpr std::size_t kOpiFuzzLimit = 4096;  // small, so that a refused length is easy to reach

// The documents of the stream read as the framing says, all at once.
std::vector<std::string> opiDocumentsOf(std::span<const std::uint8_t> stream, bool& refused) {
  std::vector<std::string> documents;
  std::size_t at = 0;
  refused = false;
  while (stream.size() - at >= 4) {
    const std::uint32_t length = std::uint32_t(stream[at]) << 24 | std::uint32_t(stream[at + 1]) << 16 |
                                 std::uint32_t(stream[at + 2]) << 8 | stream[at + 3];
    if (length > kOpiFuzzLimit) {
      refused = true;
      break;
    }
    if (stream.size() - at - 4 < length) break;
    documents.emplace_back(reinterpret_cast<const char*>(stream.data() + at + 4), length);
    at += 4 + length;
  }
  return documents;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t segment = 1 + data[0] % 97;
  const auto stream = vz::fuzz::bytesOf(data + 1, size - 1);

  bool refused = false;
  const auto expected = opiDocumentsOf(stream, refused);

  vz::app::OpiFrameDecoder decoder(kOpiFuzzLimit);
  std::vector<std::string> documents;
  for (std::size_t at = 0; at < stream.size(); at += segment) {
    const bool wasBroken = decoder.broken();
    auto out = decoder.feed(stream.subspan(at, std::min(segment, stream.size() - at)));
    FUZZ_CHECK(!wasBroken || out.empty());
    for (auto& document : out) {
      FUZZ_CHECK(document.size() <= kOpiFuzzLimit);
      documents.push_back(std::move(document));
    }
  }
  FUZZ_CHECK(documents == expected);
  FUZZ_CHECK(decoder.broken() == refused);

  // After a reset the decoder reads a fresh stream from its start.
  decoder.reset();
  FUZZ_CHECK(!decoder.broken());
  FUZZ_CHECK(decoder.feed(std::vector<std::uint8_t>{0, 0, 0, 2, 'o', 'k'}) == std::vector<std::string>{"ok"});
  return 0;
}
