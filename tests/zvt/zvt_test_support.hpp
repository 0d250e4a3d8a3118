// The register's side for tests: a raw TCP client on the real loop that reads the terminal's
// answers as units (single ACK/NAK bytes, STX frames, bare APDUs) and acknowledges each one as a
// register does; a payment app on "viva_wallet_pos/methods" whose answers the test controls; and
// a fixture that runs a real ZvtServer on an ephemeral loopback port.
#pragma once

#include "channels/viva_wallet_pos.hpp"
#include "engine/async/completion.hpp"
#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "engine/async/timers.hpp"
#include "engine/channels.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "tests/zvt/hex_bytes.hpp"
#include "zvt/zvt_server.hpp"

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "tests/support/scratch_dir.hpp"
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace vz::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline double millisSince(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// ---- the register ----------------------------------------------------------------------------

class FakeRegister {
 public:
  struct Unit {
    std::vector<std::uint8_t> apdu;  // the APDU, or the single ACK/NAK byte
    bool framed = false;             // arrived in an STX frame
    bool linkReply = false;          // a single 06/15 answering our STX frame
    std::vector<std::uint8_t> wire;  // exactly as it came over the socket
    Clock::time_point at;
    std::string hex() const { return hexText(apdu); }
    // A status information (04 0F) with its time (0C) and date (0D) written as zeros, so whole
    // reports can be compared; every other APDU unchanged.
    std::string masked() const { return maskedTimeAndDate(apdu); }
  };

  // Walks the bitmap fields of a 04 0F; time and date values must be BCD and become 00.
  static std::string maskedTimeAndDate(std::vector<std::uint8_t> apdu) {
    if (apdu.size() < 3 || apdu[0] != 0x04 || apdu[1] != 0x0F) return hexText(apdu);
    std::size_t i = 3;
    while (i < apdu.size()) {
      const std::uint8_t tag = apdu[i++];
      std::size_t length = 0;
      switch (tag) {
        case 0x27: case 0x8A: length = 1; break;
        case 0x49: case 0x87: case 0x0D: length = 2; break;
        case 0x0B: case 0x88: case 0x0C: length = 3; break;
        case 0x29: length = 4; break;
        case 0x04: length = 6; break;
        case 0x22: case 0x8B:
          if (i + 2 > apdu.size()) return "MALFORMED " + hexText(apdu);
          length = std::size_t(apdu[i] & 0x0F) * 10 + (apdu[i + 1] & 0x0F) + 2;
          break;
        default: return "UNKNOWN TAG " + hexText(apdu);
      }
      if (i + length > apdu.size()) return "MALFORMED " + hexText(apdu);
      if (tag == 0x0C || tag == 0x0D) {
        for (std::size_t k = i; k < i + length; ++k) {
          if ((apdu[k] >> 4) > 9 || (apdu[k] & 0x0F) > 9) return "NOT BCD " + hexText(apdu);
          apdu[k] = 0;
        }
      }
      i += length;
    }
    return hexText(apdu);
  }

  explicit FakeRegister(std::uint16_t port) : state_(std::make_shared<State>()) {
    runTask([](std::shared_ptr<State> s, std::uint16_t p) -> asio::awaitable<void> {
      co_await s->socket.async_connect({asio::ip::address_v4::loopback(), p}, asio::use_awaitable);
    }(state_, port));
    state_->socket.set_option(asio::ip::tcp::no_delay(true));
    spawn(readLoop(state_));
  }
  ~FakeRegister() { close(); }
  FakeRegister(const FakeRegister&) = delete;
  FakeRegister& operator=(const FakeRegister&) = delete;

  void close() {
    std::error_code ec;
    state_->socket.close(ec);
  }

  // Acknowledge every APDU except 80 00 00 at once (06 for a frame, 80 00 00 for a bare APDU).
  void setAutoAck(bool on) { state_->autoAck = on; }

  // Raw bytes; `linkReplies` is how many STX frames in them the terminal will answer with 06/15.
  void sendRaw(const std::string& hex, int linkReplies = 0) {
    state_->pendingLinkReplies += linkReplies;
    write(bytes(hex));
  }
  // An STX frame around the APDU with a correct check byte, or with `check` when given.
  void sendFrame(const std::string& apduHex, std::optional<std::uint8_t> check = std::nullopt) {
    const auto apdu = bytes(apduHex);
    std::vector<std::uint8_t> frame{0x02, std::uint8_t(apdu.size() >> 8), std::uint8_t(apdu.size() & 0xFF)};
    std::uint8_t lrc = frame[1] ^ frame[2];
    for (auto b : apdu) {
      frame.push_back(b);
      lrc ^= b;
    }
    frame.push_back(check.value_or(lrc));
    ++state_->pendingLinkReplies;
    write(frame);
  }
  void write(const std::vector<std::uint8_t>& data) {
    lastSend = Clock::now();
    runTask([](std::shared_ptr<State> s, std::vector<std::uint8_t> d) -> asio::awaitable<void> {
      co_await asio::async_write(s->socket, asio::buffer(d), asio::use_awaitable);
    }(state_, data));
  }

  // The next unit not yet taken, waiting at most `limit`.
  std::optional<Unit> next(Duration limit = 3s) {
    if (!waitUntil([&] { return state_->units.size() > taken_; }, limit)) return std::nullopt;
    return state_->units[taken_++];
  }
  // Takes one unit per expected hex text and compares; returns the units taken.
  std::vector<Unit> expect(const std::vector<std::string>& hexes, Duration limit = 3s) {
    std::vector<Unit> got;
    for (const auto& want : hexes) {
      auto unit = next(limit);
      if (!unit) {
        ADD_FAILURE() << "no answer, expected " << want;
        return got;
      }
      EXPECT_EQ(unit->masked(), want);
      got.push_back(*unit);
    }
    return got;
  }
  // Nothing more arrives within `duration`.
  void expectSilence(Duration duration) {
    runFor(duration);
    while (state_->units.size() > taken_) ADD_FAILURE() << "unexpected " << state_->units[taken_++].hex();
  }
  bool isClosedByPeer() const { return state_->peerClosed; }
  std::size_t received() const { return state_->units.size(); }

  Clock::time_point lastSend;

 private:
  struct State {
    asio::ip::tcp::socket socket{loop()};
    std::vector<std::uint8_t> buffer;
    std::vector<Unit> units;
    int pendingLinkReplies = 0;
    bool autoAck = true;
    bool peerClosed = false;
  };

  static asio::awaitable<void> readLoop(std::shared_ptr<State> s) {
    std::array<std::uint8_t, 4096> chunk;
    for (;;) {
      auto [ec, n] = co_await s->socket.async_read_some(
          asio::buffer(chunk), asio::experimental::as_tuple(asio::use_awaitable));
      if (ec) {
        s->peerClosed = true;
        co_return;
      }
      const auto now = Clock::now();
      s->buffer.insert(s->buffer.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(n));
      std::vector<std::uint8_t> acks;
      while (auto unit = takeUnit(*s)) {
        unit->at = now;
        const bool isLinkAck = unit->apdu.size() >= 3 && unit->apdu[0] == 0x80 &&
                               unit->apdu[1] == 0 && unit->apdu[2] == 0;
        if (s->autoAck && !unit->linkReply && !isLinkAck) {
          if (unit->framed) {
            acks.push_back(0x06);
          } else {
            acks.insert(acks.end(), {0x80, 0x00, 0x00});
          }
        }
        s->units.push_back(std::move(*unit));
      }
      if (!acks.empty()) {
        auto [wec, wn] = co_await asio::async_write(s->socket, asio::buffer(acks),
                                                    asio::experimental::as_tuple(asio::use_awaitable));
        (void)wec;
        (void)wn;
      }
    }
  }

  static std::optional<Unit> takeUnit(State& s) {
    auto& b = s.buffer;
    if (b.empty()) return std::nullopt;
    Unit unit;
    std::size_t used = 0;
    if (s.pendingLinkReplies > 0 && (b[0] == 0x06 || b[0] == 0x15)) {
      --s.pendingLinkReplies;
      unit.apdu = {b[0]};
      unit.linkReply = true;
      used = 1;
    } else if (b[0] == 0x02) {
      if (b.size() < 3) return std::nullopt;
      const std::size_t n = std::size_t(b[1]) * 256 + b[2];
      if (b.size() < n + 4) return std::nullopt;
      unit.apdu.assign(b.begin() + 3, b.begin() + 3 + std::ptrdiff_t(n));
      unit.framed = true;
      used = n + 4;
    } else {
      if (b.size() < 3) return std::nullopt;
      std::size_t header = 3;
      std::size_t length = b[2];
      if (length == 0xFF) {
        if (b.size() < 5) return std::nullopt;
        header = 5;
        length = b[3] + std::size_t(b[4]) * 256;
      }
      if (b.size() < header + length) return std::nullopt;
      unit.apdu.assign(b.begin(), b.begin() + std::ptrdiff_t(header + length));
      used = header + length;
    }
    unit.wire.assign(b.begin(), b.begin() + std::ptrdiff_t(used));
    b.erase(b.begin(), b.begin() + std::ptrdiff_t(used));
    return unit;
  }

  std::shared_ptr<State> state_;
  std::size_t taken_ = 0;
};

// ---- the payment app -------------------------------------------------------------------------

// Answers sales and cancellations like the Viva Wallet POS app. By default each request is
// approved with the requested amount, reference R-1, RRN 123456789012 and a Visa card ending in
// 1111; a test can queue other answers, delay them, or hold one until it releases it.
class FakePaymentApp {
 public:
  static constexpr const char* kScheme = "vivatest://result";
  struct Request {
    std::string method;
    Value arguments;
  };

  FakePaymentApp() {
    VivaWalletPos::instance().resetForTests();
    channels().setMethodHandler("viva_wallet_pos/methods",
                                [this](const std::string& method, const Value& arguments)
                                    -> asio::awaitable<Value> { co_return co_await answer(method, arguments); });
  }
  ~FakePaymentApp() {
    channels().setMethodHandler("viva_wallet_pos/methods", nullptr);
    if (held_) held_->complete(std::string("status=fail&message=test%20ended"));
  }
  FakePaymentApp(const FakePaymentApp&) = delete;
  FakePaymentApp& operator=(const FakePaymentApp&) = delete;

  // The query of the next answer ("status=fail&message=Declined").
  void answerNext(std::string query) { planned_.push_back(std::move(query)); }
  // The next request waits until release().
  void holdNext() { planned_.push_back(std::nullopt); }
  void release(std::string query) {
    if (held_) held_->complete(std::move(query));
  }
  bool isHolding() const { return held_.has_value() && !held_->isCompleted(); }
  Duration delay = Duration::zero();

  std::vector<Request> payments() const {  // sales and cancellations, not the scheme requests
    std::vector<Request> out;
    for (const auto& r : requests) {
      if (r.method != "getCallbackScheme") out.push_back(r);
    }
    return out;
  }
  std::vector<Request> requests;

  static std::string approvedQuery(std::int64_t minorUnits) {
    return "status=success&message=Approved&amount=" + std::to_string(minorUnits) +
           "&currency=978&referenceNumber=R-1&rrn=123456789012&cardType=Visa"
           "&accountNumber=4111%2011**%20****%201111&authorisationCode=A1B2C3";
  }

 private:
  asio::awaitable<Value> answer(const std::string& method, const Value& arguments) {
    requests.push_back({method, arguments});
    if (method == "getCallbackScheme") co_return Value(kScheme);
    std::optional<std::string> plan;
    bool hold = false;
    if (!planned_.empty()) {
      hold = !planned_.front().has_value();
      plan = planned_.front();
      planned_.pop_front();
    }
    std::string query;
    if (hold) {
      held_.emplace();
      query = co_await held_->wait();
    } else {
      if (delay > Duration::zero()) co_await sleepFor(delay);
      query = plan ? *plan : approvedQuery(arguments.value("amount", std::int64_t(0)));
    }
    co_return Value(std::string(kScheme) + "?" + query);
  }

  std::deque<std::optional<std::string>> planned_;
  std::optional<Completion<std::string>> held_;
};

// ---- a server on loopback --------------------------------------------------------------------

// Points the documents folder (where the traffic log goes) into a folder of this test process.
class LogFolder {
 public:
  LogFolder() { ::setenv("XDG_DOCUMENTS_DIR", root_.path().c_str(), 1); }
  std::filesystem::path trafficLog() const { return root_ / "logs" / "zvt_traffic.log"; }

 private:
  ScratchDir root_{"zvt-test"};
};

class ZvtServerTest : public ::testing::Test {
 protected:
  void SetUp() override { startServer(); }
  void TearDown() override {
    // A held answer of the app ends before the fixture does.
    if (app.isHolding()) app.release("status=fail&message=test%20ended");
    registers_.clear();
    if (server) runTask(server->stop());
    server.reset();
    runFor(20ms);
  }

  // What the server's callbacks saw. Shared with the callbacks: a late answer of the app may
  // still log after a failed test's fixture is gone.
  struct Recorded {
    std::vector<std::string> logs;
    std::vector<double> payments;
    std::vector<double> refunds;
    std::vector<std::pair<double, int>> reversals;
    std::vector<std::string> otherLines;  // lines of further servers a test starts
  };

  zvt::ZvtServer::Callbacks recordingCallbacks() {
    auto rec = recorded_;
    return {
        .log = [rec](const std::string& line) { rec->logs.push_back(line); },
        .payment = [rec](double sum) { rec->payments.push_back(sum); },
        .refund = [rec](double sum) { rec->refunds.push_back(sum); },
        .reversal = [rec](double sum, int receipt) { rec->reversals.push_back({sum, receipt}); },
    };
  }

  void startServer() {
    server = zvt::ZvtServer::create(recordingCallbacks(), 0);
    runTask(server->start());
    ASSERT_TRUE(server->isListening());
    port = *server->boundPort();
  }

  FakeRegister& connect() {
    registers_.push_back(std::make_unique<FakeRegister>(port));
    const auto before = server->connectionCount();
    waitUntil([&] { return server->connectionCount() > before; });
    return *registers_.back();
  }

  bool hasLog(const std::string& line) const {
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }
  bool waitForLog(const std::string& line, Duration limit = 3s) {
    return waitUntil([&] { return hasLog(line); }, limit);
  }
  // Index of the first log line equal to `line` at or after `from`; -1 when there is none.
  long logIndex(const std::string& line, std::size_t from = 0) const {
    for (std::size_t i = from; i < logs.size(); ++i) {
      if (logs[i] == line) return long(i);
    }
    return -1;
  }

  std::shared_ptr<Recorded> recorded_ = std::make_shared<Recorded>();
  LogFolder logFolder;
  FakePaymentApp app;
  std::shared_ptr<zvt::ZvtServer> server;
  std::uint16_t port = 0;
  std::vector<std::string>& logs = recorded_->logs;
  std::vector<double>& payments = recorded_->payments;
  std::vector<double>& refunds = recorded_->refunds;
  std::vector<std::pair<double, int>>& reversals = recorded_->reversals;

 private:
  std::vector<std::unique_ptr<FakeRegister>> registers_;
};

}  // namespace vz::testing
