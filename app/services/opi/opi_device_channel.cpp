#include "app/services/opi/opi_device_channel.hpp"

#include "app/services/opi/opi_frame_decoder.hpp"
#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <vector>

namespace vz::app {
namespace {

constexpr auto kDeviceChannelTuple = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace

struct OpiDeviceChannel::State : std::enable_shared_from_this<OpiDeviceChannel::State> {
  explicit State(asio::io_context& io) : acceptor(io) {}
  asio::ip::tcp::acceptor acceptor;
  asio::ip::address terminal;
  OpiDeviceAnswerer answerer;
  OpiClient::LogSink logSink;
  bool stopped = false;
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> connections;

  void log(const std::string& line) {
    if (logSink) logSink("Gerätekanal: " + line);
  }

  void forget(const std::shared_ptr<asio::ip::tcp::socket>& socket) {
    std::erase(connections, socket);
  }

  static asio::awaitable<void> acceptLoop(std::shared_ptr<State> self) {
    for (;;) {
      auto [ec, socket] = co_await self->acceptor.async_accept(kDeviceChannelTuple);
      if (self->stopped) co_return;
      if (ec) {
        self->log("Socket-Fehler: " + ec.message());
        co_return;
      }
      std::error_code ignored;
      const auto peer = socket.remote_endpoint(ignored).address();
      if (peer != self->terminal) {
        self->log("Verbindung von " + peer.to_string() + " abgelehnt (nicht das Terminal dieser Zahlung).");
        socket.close(ignored);
        continue;
      }
      if (self->connections.size() >= kMaxConnections) {
        self->log("Verbindung abgelehnt: schon " + std::to_string(kMaxConnections) + " Verbindungen offen.");
        socket.close(ignored);
        continue;
      }
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      auto shared = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
      self->connections.push_back(shared);
      self->log("Verbunden mit " + peer.to_string());
      spawn(serve(self, shared));
    }
  }

  static asio::awaitable<void> serve(std::shared_ptr<State> self, std::shared_ptr<asio::ip::tcp::socket> socket) {
    OpiFrameDecoder decoder(OpiClient::kMaxDocumentBytes);
    std::array<std::uint8_t, OpiClient::kReadChunk> chunk;
    for (;;) {
      auto [ec, n] = co_await socket->async_read_some(asio::buffer(chunk), kDeviceChannelTuple);
      if (self->stopped) co_return;
      if (ec) {
        self->log(ec == asio::error::eof ? std::string("Verbindung beendet.") : "Socket-Fehler: " + ec.message());
        break;
      }
      const OpiClient::LogSink log = [self](const std::string& line) { self->log(line); };
      for (auto& frame : decoder.feed(std::span(chunk.data(), n))) {
        std::optional<OpiReceivedDocument> received = readReceivedFrame(frame, log);
        if (!received) continue;
        if (received->document.deviceRequest == opi::DeviceRequestForm::none) {
          self->log("RX verworfen: keine Geräteanfrage.");
          continue;
        }
        const opi::DeviceAnswer answer =
            co_await self->answerer.answer(received->document, std::move(received->xml));
        if (self->stopped) co_return;
        std::vector<std::uint8_t> out;
        try {
          out = opi::frameOf(answer.document, answer.encoding);
        } catch (const std::exception& e) {
          self->log("TX FEHLER: " + std::string(e.what()));
          continue;
        }
        auto [writeError, written] = co_await asio::async_write(*socket, asio::buffer(out), kDeviceChannelTuple);
        if (self->stopped) co_return;
        if (writeError) {
          self->log("Socket-Fehler: " + writeError.message());
          self->forget(socket);
          co_return;
        }
        self->log("TX: " + opi::oneLine(answer.document));
      }
      if (decoder.broken()) {
        self->log("Socket-Fehler: Rahmenlänge " + std::to_string(decoder.announcedLength()) +
                  " B über der Grenze – Verbindung getrennt.");
        break;
      }
    }
    std::error_code ignored;
    socket->close(ignored);
    self->forget(socket);
  }
};

OpiDeviceChannel::OpiDeviceChannel(const asio::ip::address& listenAddress, std::uint16_t port,
                                   asio::ip::address terminal, OpiDeviceAnswerer answerer, OpiClient::LogSink log)
    : state_(std::make_shared<State>(loop())) {
  state_->terminal = std::move(terminal);
  state_->answerer = std::move(answerer);
  state_->logSink = std::move(log);
  const asio::ip::tcp::endpoint endpoint(listenAddress, port);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  state_->log("lauscht auf " + listenAddress.to_string() + ":" + std::to_string(this->port()));
  spawn(State::acceptLoop(state_));
}

OpiDeviceChannel::~OpiDeviceChannel() {
  state_->stopped = true;
  std::error_code ignored;
  state_->acceptor.close(ignored);
  for (auto& socket : state_->connections) socket->close(ignored);
  state_->connections.clear();
  state_->log("geschlossen.");
}

std::uint16_t OpiDeviceChannel::port() const {
  std::error_code ignored;
  return state_->acceptor.local_endpoint(ignored).port();
}

}  // namespace vz::app
