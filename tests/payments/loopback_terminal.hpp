// A card terminal for tests, written here and not with the client's code: a loopback TCP server on
// an ephemeral port that records every byte the point of sale sends, cuts it into documents by
// the four-byte length, and sends whatever bytes the test gives it, exactly as given.
#pragma once

#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vz::testing {

class LoopbackTerminal {
 public:
  // Called for each document (its ISO-8859-1 bytes as they came) in the order received.
  using OnDocument = std::function<void(LoopbackTerminal& terminal, const std::string& document)>;

  LoopbackTerminal() : state_(std::make_shared<State>()) {
    state_->acceptor.open(asio::ip::tcp::v4());
    state_->acceptor.bind({asio::ip::address_v4::loopback(), 0});
    state_->acceptor.listen();
    state_->owner = this;
    spawn(acceptLoop(state_));
  }
  ~LoopbackTerminal() {
    state_->owner = nullptr;
    std::error_code ignored;
    state_->acceptor.close(ignored);
    closeConnection();
  }
  LoopbackTerminal(const LoopbackTerminal&) = delete;
  LoopbackTerminal& operator=(const LoopbackTerminal&) = delete;

  std::uint16_t port() const { return state_->acceptor.local_endpoint().port(); }
  void onDocument(OnDocument handler) { state_->onDocument = std::move(handler); }

  const std::vector<std::string>& documents() const { return state_->documents; }
  const std::string& received() const { return state_->received; }
  int connections() const { return state_->connections; }
  bool peerClosed() const { return state_->peerClosed; }

  // Raw bytes on the current connection, in one write (one segment on loopback).
  void send(std::string_view bytes) {
    if (!state_->socket) return;
    std::error_code ignored;
    asio::write(*state_->socket, asio::buffer(bytes.data(), bytes.size()), ignored);
  }
  static std::string frame(std::string_view document) {
    const auto n = static_cast<std::uint32_t>(document.size());
    std::string out{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return out.append(document);
  }
  void sendDocument(std::string_view document) { send(frame(document)); }
  // Closes with a reset (RST) instead of an orderly end.
  void abortConnection() {
    if (!state_->socket) return;
    std::error_code ignored;
    state_->socket->set_option(asio::socket_base::linger(true, 0), ignored);
    state_->socket->close(ignored);
  }
  void closeConnection() {
    if (!state_->socket) return;
    std::error_code ignored;
    state_->socket->close(ignored);
  }

 private:
  struct State {
    asio::ip::tcp::acceptor acceptor{loop()};
    std::shared_ptr<asio::ip::tcp::socket> socket;
    LoopbackTerminal* owner = nullptr;
    OnDocument onDocument;
    std::vector<std::string> documents;
    std::string received;
    std::size_t parsed = 0;  // bytes of `received` cut into documents
    int connections = 0;
    bool peerClosed = false;
  };

  static asio::awaitable<void> acceptLoop(std::shared_ptr<State> state) {
    for (;;) {
      auto [ec, socket] = co_await state->acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      socket.set_option(asio::ip::tcp::no_delay(true));
      state->socket = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
      state->peerClosed = false;
      ++state->connections;
      spawn(readLoop(state, state->socket));
    }
  }

  static asio::awaitable<void> readLoop(std::shared_ptr<State> state, std::shared_ptr<asio::ip::tcp::socket> socket) {
    char chunk[4096];
    for (;;) {
      auto [ec, n] = co_await socket->async_read_some(asio::buffer(chunk), asio::experimental::as_tuple(asio::use_awaitable));
      if (ec) {
        if (socket == state->socket) state->peerClosed = true;  // or closed by the test
        co_return;
      }
      state->received.append(chunk, n);
      while (state->received.size() - state->parsed >= 4) {
        const auto* head = reinterpret_cast<const unsigned char*>(state->received.data() + state->parsed);
        const std::size_t length = std::size_t(head[0]) << 24 | std::size_t(head[1]) << 16 |
                                   std::size_t(head[2]) << 8 | head[3];
        if (state->received.size() - state->parsed < length + 4) break;
        state->documents.push_back(state->received.substr(state->parsed + 4, length));
        state->parsed += length + 4;
        if (state->onDocument && state->owner) state->onDocument(*state->owner, state->documents.back());
      }
    }
  }

  std::shared_ptr<State> state_;
};

// The value of attribute `name` in a document, for tests that answer what they were asked.
inline std::string attributeOf(const std::string& document, const std::string& name) {
  const std::string opening = " " + name + "=\"";
  const auto start = document.find(opening);
  if (start == std::string::npos) return "";
  const auto from = start + opening.size();
  return document.substr(from, document.find('"', from) - from);
}

}  // namespace vz::testing
