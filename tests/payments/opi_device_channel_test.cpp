// The device channel against connections written in the test: device requests answered on the
// connection they came on, and everything else a terminal or a stranger could send there (another
// address, a flood, half a frame, an undeclared encoding, too many connections) logged and
// refused, never a crash or a hang; the port closes with the channel.
#include "app/services/opi/opi_device_channel.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/payments/loopback_terminal.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

namespace vz::testing {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// The channel binds to this address and the peers connect from it, so by default they count as the
// terminal. A test that wants a stranger names another terminal address instead of connecting from
// elsewhere.
const auto kLoopback = asio::ip::make_address("127.0.0.1");

// A connection to the channel, played by the test: what it receives, and whether it was closed.
struct ChannelPeer {
  // Shared by the peer and its pending read: the callback writes into the chunk and the flags, so
  // they must not die with the peer.
  struct State {
    explicit State(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::array<char, 4096> chunk{};
    std::string received;
    bool closed = false;
  };
  // The connect blocks without running the loop. Bytes and closes therefore show up only once
  // waitUntil or runFor runs it.
  explicit ChannelPeer(std::uint16_t port) : state(std::make_shared<State>(loop())) {
    state->socket.connect({kLoopback, port});
    read(state);
  }
  // Closing cancels the pending read, whose callback then still runs with an error. The error code
  // overload keeps the destructor from throwing.
  ~ChannelPeer() {
    std::error_code ignored;
    state->socket.close(ignored);
  }
  // The read's callback holds the state, so it may come after the peer is gone.
  static void read(std::shared_ptr<State> state) {
    state->socket.async_read_some(asio::buffer(state->chunk), [state](std::error_code ec, std::size_t n) {
      // Any error counts as closed, whether the channel ended the connection in order or reset it.
      // No further read is started, so the chain ends here.
      if (ec) {
        state->closed = true;
        return;
      }
      state->received.append(state->chunk.data(), n);
      read(state);
    });
  }
  void send(const std::string& bytes) { asio::write(state->socket, asio::buffer(bytes)); }
  const std::string& received() const { return state->received; }
  bool closed() const { return state->closed; }
  std::shared_ptr<State> state;
};

class OpiDeviceChannelTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which the tests read back with port(). Answerer and
  // channel write to the same log.
  std::unique_ptr<app::OpiDeviceChannel> open(asio::ip::address terminal = kLoopback) {
    return std::make_unique<app::OpiDeviceChannel>(kLoopback, 0, terminal, app::OpiDeviceAnswerer{sink(), nullptr},
                                                   sink());
  }
  app::OpiClient::LogSink sink() {
    // The sink holds the fixture's pointer, so a channel has to be gone before the fixture is.
    return [this](const std::string& line) { log.push_back(line); };
  }
  bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
  std::vector<std::string> log;
};

// The answer below repeats this request's type, workstation, id and output target, so a mixed-up
// answer would differ in its bytes.
const std::string kDeviceRequest =
    "<DeviceRequest RequestType=\"Output\" WorkstationID=\"T1\" RequestID=\"5\">"
    "<Output OutDeviceTarget=\"Printer\"><TextLine>Beleg</TextLine></Output></DeviceRequest>";
const std::string kAnswer = LoopbackTerminal::frame(
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
    "<DeviceResponse RequestType=\"Output\" WorkstationID=\"T1\" RequestID=\"5\" OverallResult=\"Success\">\n"
    "  <Output OutDeviceTarget=\"Printer\" OutResult=\"Success\"/>\n</DeviceResponse>\n");

TEST_F(OpiDeviceChannelTest, EachDeviceRequestIsAnsweredOnItsOwnConnection) {
  auto channel = open();
  ChannelPeer first(channel->port()), second(channel->port());
  // The connection opened second sends first, so an answer sent simply to the earliest connection
  // would be noticed.
  second.send(LoopbackTerminal::frame(kDeviceRequest));
  // Here the device request is wrapped and bare: the answer takes the id 6 from the wrapper, and
  // its inner element carries nothing but the result.
  first.send(LoopbackTerminal::frame("<ServiceRequest RequestID=\"6\"><DeviceRequest/></ServiceRequest>"));
  ASSERT_TRUE(waitUntil([&] { return second.received().size() == kAnswer.size() && !first.received().empty(); }));
  EXPECT_EQ(second.received(), kAnswer);
  EXPECT_NE(first.received().find("RequestID=\"6\""), std::string::npos);
  EXPECT_NE(first.received().find("<DeviceResponse OverallResult=\"Success\"/>"), std::string::npos);
}

TEST_F(OpiDeviceChannelTest, WhatIsNoDeviceRequestOrNotWellFormedIsLoggedAndDropped) {
  auto channel = open();
  ChannelPeer peer(channel->port());
  // Four frames in one write: a lone E4 byte that is not valid UTF-8, a well-formed document of
  // another kind, an unsupported encoding, and a proper request. The last one is answered only if
  // the connection survives the first three.
  peer.send(LoopbackTerminal::frame("<?xml version=\"1.0\" encoding=\"UTF-8\"?><DeviceRequest RequestID=\"\xE4\"/>") +
            LoopbackTerminal::frame("<CardServiceResponse RequestID=\"2\" OverallResult=\"Success\"/>") +
            LoopbackTerminal::frame("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><DeviceRequest RequestID=\"3\"/>") +
            LoopbackTerminal::frame(kDeviceRequest));
  ASSERT_TRUE(waitUntil([&] { return peer.received().size() == kAnswer.size(); }));
  EXPECT_EQ(peer.received(), kAnswer) << "only the device request is answered";
  EXPECT_TRUE(logged("Gerätekanal: RX verworfen: keine Geräteanfrage."));
  EXPECT_TRUE(logged("Gerätekanal: RX verworfen: kein wohlgeformtes XML (Zeichenkodierung nicht unterstützt (nur ISO-8859-1 und UTF-8))"));
  // One line for each dropped frame. The invalid UTF-8 is covered by this count alone, as its
  // exact text is not compared.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("RX verworfen") != std::string::npos; }), 3);
}

TEST_F(OpiDeviceChannelTest, AnotherAddressAFloodAndTooManyConnectionsAreRefused) {
  {
    auto channel = open(asio::ip::make_address("127.0.0.2"));
    ChannelPeer stranger(channel->port());
    ASSERT_TRUE(waitUntil([&] { return stranger.closed(); }));
    EXPECT_TRUE(logged("Gerätekanal: Verbindung von 127.0.0.1 abgelehnt (nicht das Terminal dieser Zahlung)."));
  }
  auto channel = open();
  ChannelPeer flood(channel->port());
  // The length prefix is big-endian, so these bytes mean 2147483647. No body follows: the refusal
  // has to come from the prefix alone.
  flood.send(std::string("\x7F\xFF\xFF\xFF", 4));  // announces 2 GiB
  ASSERT_TRUE(waitUntil([&] { return flood.closed(); }));
  EXPECT_TRUE(logged("Gerätekanal: Socket-Fehler: Rahmenlänge 2147483647 B über der Grenze – Verbindung getrennt."));

  std::vector<std::unique_ptr<ChannelPeer>> peers;
  // One connection more than the limit: with a limit of 4, i runs from 0 to 4 and the fifth is
  // refused. The flood's connection is already closed and takes no place.
  for (std::size_t i = 0; i <= app::OpiDeviceChannel::kMaxConnections; ++i) {
    peers.push_back(std::make_unique<ChannelPeer>(channel->port()));
    // Lets the channel accept each peer before the next one connects, so that the last in the
    // vector is the one over the limit.
    runFor(20ms);
  }
  ASSERT_TRUE(waitUntil([&] { return peers.back()->closed(); }));
  EXPECT_TRUE(logged("Gerätekanal: Verbindung abgelehnt: schon 4 Verbindungen offen."));
  for (std::size_t i = 0; i + 1 < peers.size(); ++i) EXPECT_FALSE(peers[i]->closed());
}

TEST_F(OpiDeviceChannelTest, HalfAFrameWaitsAndThePortClosesWithTheChannel) {
  auto channel = open();
  const std::uint16_t port = channel->port();
  ChannelPeer half(port);
  // Thirty bytes hold the length prefix and only the beginning of the document.
  half.send(LoopbackTerminal::frame(kDeviceRequest).substr(0, 30));
  // Nothing is expected to happen, so there is no condition to wait for, just a stretch of time.
  runFor(50ms);
  EXPECT_TRUE(half.received().empty());
  EXPECT_FALSE(half.closed());
  // The channel goes while a connection with an unfinished frame is open. The port was copied
  // before, since the channel can't be asked any more.
  channel.reset();
  ASSERT_TRUE(waitUntil([&] { return half.closed(); }));
  tcp::socket late(loop());
  std::error_code ec;
  // A failing connect is the expected result, so it is taken as an error code and not as an
  // exception.
  late.connect({kLoopback, port}, ec);
  EXPECT_TRUE(ec) << "the device channel outlived its payment";
  EXPECT_TRUE(logged("Gerätekanal: geschlossen."));
}

}  // namespace
}  // namespace vz::testing
