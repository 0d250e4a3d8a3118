// The bridge's own cost per call: decode the page's argument JSON, check the origin, dispatch to a
// handler that does nothing, encode its reply. Goal: at most 50 µs per call.
#include "engine/bridge_dispatcher.hpp"
#include "tests/engine/loop_helpers.hpp"

#include <benchmark/benchmark.h>

namespace {

const std::string kOrigin = "https://shop.example";

vz::BridgeDispatcher trivialDispatcher() {
  vz::BridgeDispatcher dispatcher;
  dispatcher.addHandler("echo_status", [](vz::Value) -> asio::awaitable<vz::Value> {
    co_return vz::Value{{"status", 200}};
  });
  dispatcher.addHandler("echo_arguments", [](vz::Value arguments) -> asio::awaitable<vz::Value> {
    co_return vz::Value{{"status", 200}, {"arguments", std::move(arguments)}};
  });
  dispatcher.setPolicy([](const std::string& origin) { return origin == kOrigin; });
  return dispatcher;
}

void runCalls(benchmark::State& state, const std::string& name, const std::string& argumentsJson) {
  auto dispatcher = trivialDispatcher();
  std::size_t replyBytes = 0;
  for (auto _ : state) {
    auto outcome = vz::testing::runTask(dispatcher.call(name, argumentsJson, kOrigin));
    replyBytes += outcome.json.size();
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["reply_bytes"] =
      benchmark::Counter(static_cast<double>(replyBytes), benchmark::Counter::kAvgIterations);
}

// A call with no arguments, as "device_identifier" or "display_list" make it.
void BM_BridgeCallWithoutArguments(benchmark::State& state) { runCalls(state, "echo_status", "[]"); }

// A typical page call: a kiosk address as an object.
void BM_BridgeCallWithASmallObject(benchmark::State& state) {
  runCalls(state, "echo_arguments", R"([{"url":"https://kiosk.example/terminal?id=12"}])");
}

// A cart hand-over of about 2.7 KiB, echoed back so decoding and encoding both count.
void BM_BridgeCallWithACart(benchmark::State& state) {
  vz::Value items = vz::Value::array();
  for (int i = 0; i < 40; ++i) {
    items.push_back({{"name", "Artikel " + std::to_string(i)}, {"price", 2.5 + i}, {"quantity", i % 3 + 1},
                     {"vat", 19}});
  }
  std::string cart = vz::Value{{"items", items}, {"total", 1234.5}}.dump();
  runCalls(state, "echo_arguments", vz::Value::array({cart}).dump());
}

}  // namespace

BENCHMARK(BM_BridgeCallWithoutArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BridgeCallWithASmallObject)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BridgeCallWithACart)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
