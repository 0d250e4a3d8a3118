// A terminal for the register simulator's tests: accepts one connection on a loopback port and
// plays a script of wire bytes. "> hex" is what the register must send next (compared whole),
// "< hex" is what the terminal sends, "~ ms" a pause, "close" ends the connection. After the
// script it listens a little longer, so a byte too many from the register is noticed.
#pragma once

#include "engine/async/loop.hpp"
#include "tools/zvt_register_simulator/register_codec.hpp"

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace vz::testing {

class ScriptedTerminal {
 public:
  explicit ScriptedTerminal(std::vector<std::string> script,
                            std::chrono::milliseconds listenAfter = std::chrono::milliseconds(150))
      : script_(std::move(script)), listenAfter_(listenAfter),
        acceptor_(loop(), asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  asio::awaitable<void> play() {
    using namespace asio::experimental::awaitable_operators;
    using asio::experimental::as_tuple;
    asio::ip::tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
    for (const auto& step : script_) {
      if (step.rfind("> ", 0) == 0) {
        regsim::Bytes expected = regsim::hexToBytes(step.substr(2));
        regsim::Bytes got(expected.size());
        asio::steady_timer timer(loop(), std::chrono::seconds(3));
        auto read = co_await (asio::async_read(socket, asio::buffer(got), as_tuple(asio::use_awaitable)) ||
                              timer.async_wait(as_tuple(asio::use_awaitable)));
        if (read.index() == 1 || std::get<0>(std::get<0>(read))) {
          failures.push_back("expected " + step.substr(2) + ", got nothing");
          co_return;
        }
        if (got != expected) {
          failures.push_back("expected " + step.substr(2) + ", got " + regsim::toHex(got));
          co_return;
        }
      } else if (step.rfind("< ", 0) == 0) {
        regsim::Bytes bytes = regsim::hexToBytes(step.substr(2));
        co_await asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
      } else if (step.rfind("~ ", 0) == 0) {
        asio::steady_timer pause(loop(), std::chrono::milliseconds(std::stoi(step.substr(2))));
        co_await pause.async_wait(asio::use_awaitable);
      } else if (step == "close") {
        socket.close();
        co_return;
      }
    }
    std::uint8_t extra[64];
    asio::steady_timer timer(loop(), listenAfter_);
    auto read = co_await (socket.async_read_some(asio::buffer(extra), as_tuple(asio::use_awaitable)) ||
                          timer.async_wait(as_tuple(asio::use_awaitable)));
    if (read.index() == 0) {
      auto [ec, count] = std::get<0>(read);
      if (!ec) failures.push_back("unexpected bytes after the script: " + regsim::toHex({extra, count}));
    }
  }

  std::vector<std::string> failures;

 private:
  std::vector<std::string> script_;
  std::chrono::milliseconds listenAfter_;
  asio::ip::tcp::acceptor acceptor_;
};

}  // namespace vz::testing
