// The HTTP client's own cost on the loop: a GET answered by a minimal keep-alive server on the
// same loop (so the figure is curl's and our loop integration's, not a server's), small and large
// answers. Goal: well under 1 ms per small request on a kept connection.
#include "engine/http_client.hpp"
#include "tests/engine/loop_helpers.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using asio::ip::tcp;

// Answers every request on a connection with the same body, keeping the connection open.
asio::awaitable<void> serveConnection(tcp::socket socket, std::shared_ptr<const std::string> answer) {
  std::string buffer;
  try {
    while (true) {
      std::size_t end = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                                        asio::use_awaitable);
      buffer.erase(0, end);
      co_await asio::async_write(socket, asio::buffer(*answer), asio::use_awaitable);
    }
  } catch (...) {
  }
}

asio::awaitable<void> serve(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<const std::string> answer) {
  while (true) {
    tcp::socket socket = co_await acceptor->async_accept(asio::use_awaitable);
    asio::co_spawn(vz::loop(), serveConnection(std::move(socket), answer), asio::detached);
  }
}

void runGets(benchmark::State& state) {
  auto bodySize = static_cast<std::size_t>(state.range(0));
  auto answer = std::make_shared<const std::string>("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodySize) +
                                                    "\r\nContent-Type: application/octet-stream\r\n\r\n" +
                                                    std::string(bodySize, 'x'));
  auto acceptor = std::make_shared<tcp::acceptor>(vz::loop(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::string url = "http://127.0.0.1:" + std::to_string(acceptor->local_endpoint().port()) + "/image.png";
  asio::co_spawn(vz::loop(), serve(acceptor, answer), asio::detached);

  std::size_t received = 0;
  for (auto _ : state) {
    vz::HttpRequest request;
    request.url = url;
    vz::HttpResponse response = vz::testing::runTask(vz::sendHttpRequest(std::move(request)));
    received += response.body.size();
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(received));
  acceptor->close();
}

BENCHMARK(runGets)->Name("BM_HttpGetOnAKeptConnection")->Arg(64)->Arg(64 * 1024)->Arg(4 * 1024 * 1024)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
