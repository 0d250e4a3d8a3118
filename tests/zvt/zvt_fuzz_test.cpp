// Random and truncated byte streams from registers (fixed seeds): the terminal must neither crash
// nor grow its receive buffer beyond its bound, and must still serve a register afterwards.
#include "tests/zvt/zvt_test_support.hpp"

#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace vz::testing {
namespace {

using Stream = std::vector<std::uint8_t>;

// All randomness comes from one seeded engine: the pieces, their truncation, the segment cuts and
// the test's own pick calls. Adding, removing or reordering a pick changes everything that follows
// under that seed.
class StreamMaker {
 public:
  explicit StreamMaker(std::uint32_t seed) : rng_(seed) {}

  // May return an empty stream, for instance from a single noise piece of length 0; the test then
  // connects and closes without sending.
  Stream make() {
    Stream out;
    const int pieces = pick(1, 6);
    for (int i = 0; i < pieces; ++i) {
      Stream piece;
      switch (pick(0, 4)) {
        case 0: piece = noise(pick(0, 300)); break;
        case 1: piece = apdu(); break;
        case 2: piece = stxFrame(); break;
        case 3: piece = extendedHeader(); break;
        default: piece = Stream{0x80, 0x00, 0x00}; break;
      }
      // About one piece in four is cut to a strictly shorter length, so bytes of the next piece
      // can be read as its missing rest. The emptiness check keeps pick from being called with
      // high = -1, below low.
      if (pick(0, 3) == 0 && !piece.empty()) piece.resize(std::size_t(pick(0, int(piece.size()) - 1)));
      out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
  }

  // Cuts a stream into segments of 1 to 64 bytes.
  std::vector<Stream> segments(const Stream& stream) {
    std::vector<Stream> out;
    std::size_t at = 0;
    while (at < stream.size()) {
      const std::size_t n = std::min(stream.size() - at, std::size_t(pick(1, 64)));
      out.emplace_back(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + n));
      at += n;
    }
    return out;
  }

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

 private:
  Stream noise(int n) {
    Stream s(std::size_t(n), 0);
    for (auto& b : s) b = std::uint8_t(pick(0, 255));
    return s;
  }
  Stream apdu() {
    static const std::uint16_t kCodes[] = {0x0501, 0x0600, 0x0601, 0x0602, 0x060C, 0x0610, 0x061E, 0x0620,
                                           0x0630, 0x0631, 0x0650, 0x06A0, 0x06B0, 0x0699, 0x8000, 0x8400};
    const std::uint16_t code = kCodes[pick(0, 15)];
    Stream data = noise(pick(0, 40));
    if (pick(0, 1) == 0) {  // a plausible amount and receipt number
      data = {0x04, 0x00, 0x00, 0x00, 0x00, std::uint8_t(pick(0, 0x99)), 0x50, 0x87, 0x00, 0x12};
    }
    // The code goes out high byte first, 0x0601 as 06 01. About one length byte in five is random:
    // too small leaves data to be read as a new unit, too large swallows what follows, and FF
    // announces an extended length.
    Stream s{std::uint8_t(code >> 8), std::uint8_t(code & 0xFF),
             std::uint8_t(pick(0, 4) == 0 ? pick(0, 255) : int(data.size()))};
    s.insert(s.end(), data.begin(), data.end());
    return s;
  }
  Stream stxFrame() {
    Stream body = apdu();
    const std::size_t n = pick(0, 5) == 0 ? std::size_t(pick(0, 65535)) : body.size();
    Stream s{0x02, std::uint8_t(n >> 8), std::uint8_t(n & 0xFF)};
    // The check is the XOR of both length bytes and the body, without the leading 02. It is taken
    // over the announced length, so it agrees with that length even when the body is shorter or
    // longer.
    std::uint8_t check = s[1] ^ s[2];
    for (auto b : body) check ^= b;
    s.insert(s.end(), body.begin(), body.end());
    s.push_back(pick(0, 2) == 0 ? std::uint8_t(pick(0, 255)) : check);
    return s;
  }
  // A head without data: FF says that two length bytes follow, low byte first, so FF 00 10
  // announces 4096 bytes and the pieces behind it count as data.
  Stream extendedHeader() {
    return {0x06, std::uint8_t(pick(0, 255)), 0xFF, std::uint8_t(pick(0, 255)), std::uint8_t(pick(0, 255))};
  }

  std::mt19937 rng_;
};

class Fuzz : public ZvtServerTest {
 protected:
  // Bytes the server has read so far, from its "Empfangen (N B)" lines; consumed lines are dropped.
  std::size_t receivedSoFar() {
    static const std::regex received(R"(^Empfangen \((\d+) B\): .*)");
    for (const auto& line : logs) {
      std::smatch m;
      if (std::regex_match(line, m, received)) received_ += std::stoul(m[1].str());
    }
    // Without this the next poll would count the same lines again. The total runs on across
    // connections, as sent does in the test.
    logs.clear();
    return received_;
  }
  std::size_t received_ = 0;
};

TEST_F(Fuzz, RandomAndTruncatedStreamsLeaveTheTerminalHealthy) {
  std::size_t largestBuffer = 0;
  std::size_t sent = 0;
  for (std::uint32_t seed : {1u, 7u, 42u}) {
    StreamMaker maker(seed);
    for (int iteration = 0; iteration < 400; ++iteration) {
      FakeRegister reg(port);
      reg.setAutoAck(maker.pick(0, 1) == 0);
      for (const auto& segment : maker.segments(maker.make())) {
        reg.write(segment);
        sent += segment.size();
        ASSERT_TRUE(waitUntil([&] { return receivedSoFar() >= sent; }, 5s))
            << "seed " << seed << " iteration " << iteration;
        largestBuffer = std::max(largestBuffer, server->bufferedByteCount());
      }
      reg.close();
      ASSERT_TRUE(waitUntil([&] { return server->connectionCount() == 0; }, 5s));
    }
  }
  EXPECT_LE(largestBuffer, zvt::ZvtConnection::kMaxReceiveBuffer);

  FakeRegister reg(port);
  reg.sendRaw("06 00 00");
  reg.expect({"80 00 00", "06 0F 07 19 00 29 00 61 18 04"});
}

// One stream that announces the largest extended length and trickles its data: the buffer holds
// the one unit and no more.
TEST_F(Fuzz, AnnouncedLargestUnitIsHeldAndThenHandled) {
  auto& reg = connect();
  reg.sendRaw("06 99 FF FF FF");
  std::size_t largest = 0;
  Stream slice(4000, 0x11);
  std::size_t left = 65535;
  while (left > 0) {
    const std::size_t n = std::min(left, slice.size());
    reg.write(Stream(slice.begin(), slice.begin() + std::ptrdiff_t(n)));
    left -= n;
    runFor(2ms);
    largest = std::max(largest, server->bufferedByteCount());
  }
  reg.expect({"84 83 00"}, 5s);
  EXPECT_LE(largest, zvt::ZvtConnection::kLargestUnit);
  EXPECT_EQ(server->bufferedByteCount(), 0u);
}

}  // namespace
}  // namespace vz::testing
