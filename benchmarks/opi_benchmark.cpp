// Our OPI client's own time per request on loopback, against the loopback round trip measured in
// the same run. Both talk to the same in-process terminal, which answers every frame at once with
// a CardServiceResponse carrying the request's RequestID:
//   LoopbackRoundTrip   a prebuilt CardPayment frame out, the response frame back (bare sockets)
//   OpiCardPayment      OpiClient::sendCardPayment + awaitResponse: document built, framed, sent, response parsed
//   OpiClientOverhead   both alternately; overhead_us = median(client) - median(round trip).
//                       Goal: within 0.1 ms.
// Percentiles are reported as counters (microseconds).
#include "app/services/opi/opi_client.hpp"
#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;
// An awaited operation with this token yields its error code as the first tuple element instead of
// throwing, so the terminal's loops can end quietly when a peer disconnects.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Takes a copy, so sorting leaves the caller's samples in measured order. An even count gives the
// upper of the two middle values: 20000 samples give index 10000.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void reportPercentiles(benchmark::State& state, std::vector<double> micros, const std::string& prefix = "") {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  // With 20000 samples, 0.99 picks index 19800. The clamp keeps the index inside the vector even
  // if q were 1.
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, std::size_t(q * double(micros.size())))]; };
  state.counters[prefix + "p50_us"] = at(0.50);
  state.counters[prefix + "p99_us"] = at(0.99);
}

std::string frame(const std::string& document) {
  const auto n = static_cast<std::uint32_t>(document.size());
  // The length goes out high byte first and counts the document only, not these four bytes: 300
  // bytes give 00 00 01 2C.
  std::string out{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  return out + document;
}

// The response the terminal sends for a request with RequestID `id`.
std::string responseFor(const std::string& id) {
  return frame("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
               "<CardServiceResponse RequestType=\"CardPayment\" WorkstationID=\"001\" RequestID=\"" + id +
               "\" OverallResult=\"Success\">\n  <Terminal TerminalID=\"52000001\"/>\n</CardServiceResponse>\n");
}

// A terminal on loopback that answers every frame at once.
class Terminal {
 public:
  // Port 0 lets the system pick a free port, which port() reads back for the clients.
  Terminal() : acceptor_(vz::loop(), {asio::ip::address_v4::loopback(), 0}) {
    vz::spawn(serve(acceptor_));
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  static asio::awaitable<void> serve(tcp::acceptor& acceptor) {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) co_return;
      socket.set_option(tcp::no_delay(true));
      // Each connection gets its own coroutine, so the accept loop is free for the next one; the
      // overhead benchmark keeps two open. The shared pointer keeps the socket alive as long as
      // its coroutine runs.
      vz::spawn(answer(std::make_shared<tcp::socket>(std::move(socket))));
    }
  }
  static asio::awaitable<void> answer(std::shared_ptr<tcp::socket> socket) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      auto [ec, n] = co_await socket->async_read_some(asio::buffer(chunk), kTuple);
      if (ec) co_return;
      buffer.append(chunk, n);
      // TCP keeps no frame boundaries: one read may bring part of a frame or several. Each
      // complete frame is answered here, and a remainder stays in the buffer for the next read.
      while (buffer.size() >= 4) {
        const auto* h = reinterpret_cast<const unsigned char*>(buffer.data());
        // The bytes are read as unsigned, so values above 127 are not sign-extended: 00 00 01 2C
        // gives 256 + 44 = 300.
        const std::size_t length = std::size_t(h[0]) << 24 | std::size_t(h[1]) << 16 | std::size_t(h[2]) << 8 | h[3];
        if (buffer.size() < length + 4) break;
        const std::string document = buffer.substr(4, length);
        buffer.erase(0, length + 4);
        // The 11 skips the searched text itself, so `at` is the first character of the value,
        // which ends at the next quote.
        const auto at = document.find("RequestID=\"") + 11;
        const std::string reply = responseFor(document.substr(at, document.find('"', at) - at));
        co_await asio::async_write(*socket, asio::buffer(reply), kTuple);
      }
    }
  }
  tcp::acceptor acceptor_;
};

template <class T>
T run(asio::awaitable<T> task) {
  // Holds the result and also marks completion. The handler refers to this local, so the loop must
  // turn until it is filled.
  std::optional<T> result;
  asio::co_spawn(vz::loop(), std::move(task), [&](std::exception_ptr e, T value) {
    if (e) std::rethrow_exception(e);
    result.emplace(std::move(value));
  });
  vz::runLoopUntil([&] { return result.has_value(); });
  return std::move(*result);
}

void run(asio::awaitable<void> task) {
  bool done = false;
  asio::co_spawn(vz::loop(), std::move(task), [&](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
    done = true;
  });
  vz::runLoopUntil([&] { return done; });
}

// The same exchange on bare sockets: a CardPayment frame out, the response frame back.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(vz::loop()) {
    // Socket and port are passed as parameters because those live in the coroutine's own frame,
    // while captures would live only in the lambda object.
    run([](tcp::socket& s, std::uint16_t p) -> asio::awaitable<void> {
      co_await s.async_connect({asio::ip::address_v4::loopback(), p}, asio::use_awaitable);
    }(socket_, port));
    socket_.set_option(tcp::no_delay(true));
    // Built once, outside the timed part, so the round trip contains no cost for writing the
    // document.
    request_ = frame(vz::app::opi::writeCardPayment("001", "2", vz::app::opi::posTimeStamp(std::chrono::system_clock::now()), 12.34));
    // The read in roundTrip finishes only when this buffer is full, so its size must match the
    // reply exactly. Keep the ID the same as in request_: sized for "10" while sending "2", the
    // read would wait for a byte that never comes.
    reply_.resize(responseFor("2").size());
  }
  double roundTrip() {
    // The timing includes starting the coroutine and turning the loop, as in cardPayment, so that
    // shared cost largely cancels out in the overhead.
    const auto start = Clock::now();
    run([](RawClient& self) -> asio::awaitable<void> {
      co_await asio::async_write(self.socket_, asio::buffer(self.request_), asio::use_awaitable);
      co_await asio::async_read(self.socket_, asio::buffer(self.reply_), asio::use_awaitable);
    }(*this));
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  }

 private:
  tcp::socket socket_;
  std::string request_;
  std::string reply_;
};

// A client connected to the terminal; its log lines are formatted but not printed.
std::unique_ptr<vz::app::OpiClient> connectedClient(std::uint16_t port, std::size_t& logged) {
  // The callback keeps a reference to `logged`, so the caller's counter must outlive the client;
  // the benchmarks declare it first.
  auto client = std::make_unique<vz::app::OpiClient>(
      "127.0.0.1", port, [&logged](const std::string& line) { logged += line.size(); }, nullptr);
  run(client->connect());
  return client;
}

double cardPayment(vz::app::OpiClient& client) {
  const auto start = Clock::now();
  auto response = run([](vz::app::OpiClient& client) -> asio::awaitable<std::optional<vz::app::OpiResponse>> {
    auto request = co_await client.sendCardPayment(12.34);
    co_return co_await vz::app::OpiClient::awaitResponse(request, std::chrono::seconds(20));
  }(client));
  benchmark::DoNotOptimize(response);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void BM_LoopbackRoundTrip(benchmark::State& state) {
  Terminal terminal;
  RawClient raw(terminal.port());
  std::vector<double> micros;
  for (auto _ : state) {
    const double us = raw.roundTrip();
    // The library expects seconds: 80 microseconds become 0.00008.
    state.SetIterationTime(us / 1e6);
    micros.push_back(us);
  }
  reportPercentiles(state, micros);
}

void BM_OpiCardPayment(benchmark::State& state) {
  Terminal terminal;
  std::size_t logged = 0;
  auto client = connectedClient(terminal.port(), logged);
  std::vector<double> micros;
  for (auto _ : state) {
    const double us = cardPayment(*client);
    state.SetIterationTime(us / 1e6);
    micros.push_back(us);
  }
  reportPercentiles(state, micros);
  run(client->close());
}

void BM_OpiClientOverhead(benchmark::State& state) {
  Terminal terminal;
  RawClient raw(terminal.port());
  std::size_t logged = 0;
  auto client = connectedClient(terminal.port(), logged);
  std::vector<double> rawMicros, clientMicros;
  for (auto _ : state) {
    // Alternating within one iteration exposes both measurements to the same changes in machine
    // load.
    rawMicros.push_back(raw.roundTrip());
    clientMicros.push_back(cardPayment(*client));
    state.SetIterationTime((rawMicros.back() + clientMicros.back()) / 1e6);
  }
  state.counters["round_trip_us"] = median(rawMicros);
  state.counters["client_us"] = median(clientMicros);
  // Medians keep a few slow outliers from moving the result: 90 against 60 gives 30 microseconds.
  state.counters["overhead_us"] = median(clientMicros) - median(rawMicros);
  run(client->close());
}

// Manual time makes the library report the values given to SetIterationTime. The fixed count
// leaves 200 samples at or above the 99th percentile.
BENCHMARK(BM_LoopbackRoundTrip)->UseManualTime()->Iterations(20000);
BENCHMARK(BM_OpiCardPayment)->UseManualTime()->Iterations(20000);
BENCHMARK(BM_OpiClientOverhead)->UseManualTime()->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
