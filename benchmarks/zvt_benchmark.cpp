// How fast the ZVT terminal answers on the wire, against the loopback round trip measured in the
// same run: an STX frame until its 06 comes back, a bare Log-Off until its 80 00 00 comes back,
// and the cost of building a detailed status information.
//
// Every figure is one round trip seen from the register's side; the terminal's own share is the
// difference to "LoopbackRoundTrip". Percentiles are reported as counters (microseconds).
#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "zvt/zvt_server.hpp"
#include "zvt/zvt_status_information_builder.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, std::size_t(q * double(micros.size())))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}

// Connects a blocking-free client socket to `port` on the loop.
tcp::socket connectTo(std::uint16_t port) {
  tcp::socket socket(vz::loop());
  bool done = false;
  socket.async_connect({asio::ip::address_v4::loopback(), port}, [&](const std::error_code&) { done = true; });
  vz::runLoopUntil([&] { return done; });
  socket.set_option(tcp::no_delay(true));
  socket.non_blocking(true);
  return socket;
}

// Sends `request` and runs the loop until `replyLength` bytes came back; returns microseconds.
double roundTrip(tcp::socket& socket, const std::vector<std::uint8_t>& request, std::size_t replyLength) {
  std::vector<std::uint8_t> reply(replyLength);
  bool done = false;
  const auto start = Clock::now();
  std::error_code ec;
  socket.write_some(asio::buffer(request), ec);
  asio::async_read(socket, asio::buffer(reply), [&](const std::error_code&, std::size_t) { done = true; });
  vz::runLoopUntil([&] { return done; });
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void BM_LoopbackRoundTrip(benchmark::State& state) {
  tcp::acceptor acceptor(vz::loop(), {asio::ip::address_v4::loopback(), 0});
  auto echo = std::make_shared<tcp::socket>(vz::loop());
  acceptor.async_accept(*echo, [](const std::error_code&) {});
  tcp::socket client = connectTo(acceptor.local_endpoint().port());
  vz::runLoopUntil([&] { return echo->is_open(); });
  echo->set_option(tcp::no_delay(true));
  vz::spawn([](std::shared_ptr<tcp::socket> s) -> asio::awaitable<void> {
    std::array<std::uint8_t, 64> buffer;
    for (;;) {
      auto [ec, n] = co_await s->async_read_some(asio::buffer(buffer), kTuple);
      if (ec) co_return;
      co_await asio::async_write(*s, asio::buffer(buffer.data(), n), kTuple);
    }
  }(echo));

  std::vector<double> micros;
  for (auto _ : state) {
    const double us = roundTrip(client, {0x06}, 1);
    state.SetIterationTime(us / 1e6);
    micros.push_back(us);
  }
  reportPercentiles(state, micros);
  client.close();
  echo->close();
}

std::shared_ptr<vz::zvt::ZvtServer> startServer() {
  auto server = vz::zvt::ZvtServer::create({.log = [](const std::string&) {}}, 0);
  bool done = false;
  asio::co_spawn(vz::loop(), server->start(), [&](std::exception_ptr) { done = true; });
  vz::runLoopUntil([&] { return done; });
  return server;
}

void stopServer(const std::shared_ptr<vz::zvt::ZvtServer>& server) {
  bool done = false;
  asio::co_spawn(vz::loop(), server->stop(), [&](std::exception_ptr) { done = true; });
  vz::runLoopUntil([&] { return done; });
}

// An STX frame whose APDU the terminal ignores (the register's own 80 00 00): only the link layer's
// 06 answers, nothing is queued.
void BM_StxFrameToAck(benchmark::State& state) {
  auto server = startServer();
  tcp::socket client = connectTo(*server->boundPort());
  vz::runLoopUntil([&] { return server->connectionCount() == 1; });
  const std::vector<std::uint8_t> frame{0x02, 0x00, 0x03, 0x80, 0x00, 0x00, 0x83};
  std::vector<double> micros;
  for (auto _ : state) {
    const double us = roundTrip(client, frame, 1);
    state.SetIterationTime(us / 1e6);
    micros.push_back(us);
  }
  reportPercentiles(state, micros);
  client.close();
  stopServer(server);
}

// A bare Log-Off, answered at once with 80 00 00 through the outbound queue. Each round uses a new
// connection: after our 80 00 00 the queue pauses 150 ms before the next frame.
void BM_LogOffToPositiveCompletion(benchmark::State& state) {
  auto server = startServer();
  const std::uint16_t port = *server->boundPort();
  const std::vector<std::uint8_t> logOff{0x06, 0x02, 0x00};
  std::vector<double> micros;
  std::vector<tcp::socket> used;
  for (auto _ : state) {
    state.PauseTiming();
    tcp::socket client = connectTo(port);
    vz::runLoopUntil([&] { return server->connectionCount() >= 1; });
    state.ResumeTiming();
    const double us = roundTrip(client, logOff, 3);
    state.SetIterationTime(us / 1e6);
    micros.push_back(us);
    state.PauseTiming();
    client.close();
    vz::runLoopUntil([&] { return server->connectionCount() == 0; });
    state.ResumeTiming();
  }
  reportPercentiles(state, micros);
  stopServer(server);
}

void BM_BuildDetailedStatusInformation(benchmark::State& state) {
  const auto card = vz::zvt::CardInfo::templateCard("Visa", 10, "1111");
  const auto now = vz::zvt::LocalDateTime::now();
  int number = 1;
  for (auto _ : state) {
    vz::zvt::ZvtStatusInformationBuilder builder;
    builder.success()
        .terminalIdentifier()
        .timestamp(now)
        .amount({1250, 978})
        .traceNumber(number)
        .receiptNumber(number)
        .card(card);
    auto data = builder.build();
    benchmark::DoNotOptimize(data);
    number = number % 9999 + 1;
  }
}

BENCHMARK(BM_LoopbackRoundTrip)->UseManualTime()->Iterations(20000);
BENCHMARK(BM_StxFrameToAck)->UseManualTime()->Iterations(20000);
BENCHMARK(BM_LogOffToPositiveCompletion)->UseManualTime()->Iterations(2000);
BENCHMARK(BM_BuildDetailedStatusInformation);

}  // namespace

int main(int argc, char** argv) {
  // The traffic log of the benchmark's servers goes to a scratch folder, not the user's documents.
  const auto folder = std::filesystem::temp_directory_path() / "zvt_benchmark";
  std::filesystem::create_directories(folder);
  ::setenv("XDG_DOCUMENTS_DIR", folder.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(folder);
  return 0;
}
