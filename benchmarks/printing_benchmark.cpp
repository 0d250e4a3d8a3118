// What printing a receipt image costs on the till: building the whole ESC/POS job of a 576 x 3000
// receipt PNG (profile read, decode, bands) against decoding that PNG alone, in the same run.
// Goal: the whole job costs at most twice the decode. "JobOverDecode" reports the ratio directly
// (counter "ratio", both timed in the same iterations). "RefuseInflationBomb": a 1 x 1 PNG whose
// data unpacks to 1 GiB must be refused in well under 100 ms and 64 MiB (counter
// "peak_growth_mib": how far the process's peak memory rose while refusing it).
// "StatusQuestion": what asking a network printer about paper and cover costs a job, through the
// real connector on loopback: a printer that answers at once, and one that stays silent (bounded
// by the 300 ms the question may wait).
#include "app/services/printer_service/printer_service.hpp"
#include "app/services/printer_service/printer_status_question.hpp"
#include "channels/pos_connector.hpp"
#include "components/pos_connector/pos_connector_component.hpp"
#include "engine/async/loop.hpp"
#include "tests/engine/loop_helpers.hpp"
#include "app/services/printer_service/capability_profile.hpp"
#include "app/services/printer_service/image_decoder.hpp"
#include "tests/printing/test_images.hpp"

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <memory>

#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::uint8_t>& receiptPng() {
  static const auto png = vz::testing::greyPng(576, 3000, vz::testing::receiptPixel);
  return png;
}

void DecodeReceiptImage(benchmark::State& state) {
  const auto& png = receiptPng();
  for (auto _ : state) benchmark::DoNotOptimize(vz::app::decodeImage(png));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * png.size()));
}
BENCHMARK(DecodeReceiptImage)->Unit(benchmark::kMillisecond);

void WholeEscPosJob(benchmark::State& state) {
  const auto& png = receiptPng();
  std::size_t jobSize = 0;
  for (auto _ : state) {
    auto job = vz::app::ImageJobs::escPosImageJob(png);
    jobSize = job.size();
    benchmark::DoNotOptimize(job);
  }
  state.counters["job_bytes"] = static_cast<double>(jobSize);
}
BENCHMARK(WholeEscPosJob)->Unit(benchmark::kMillisecond);

void JobOverDecode(benchmark::State& state) {
  const auto& png = receiptPng();
  Clock::duration decoding{}, building{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(vz::app::decodeImage(png));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(vz::app::ImageJobs::escPosImageJob(png));
    auto t2 = Clock::now();
    decoding += t1 - t0;
    building += t2 - t1;
  }
  state.counters["ratio"] = static_cast<double>(building.count()) / static_cast<double>(decoding.count());
  state.counters["goal"] = 2.0;
}
BENCHMARK(JobOverDecode)->Unit(benchmark::kMillisecond);

void RefuseInflationBomb(benchmark::State& state) {
  static const auto bomb = vz::testing::inflationBombPng(1, 1, std::uint64_t{1} << 30);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) {
    try {
      vz::app::decodeImage(bomb);
      state.SkipWithError("the inflation bomb was accepted");
      break;
    } catch (const vz::app::ImageRefusedError&) {
    }
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  state.counters["file_mib"] = static_cast<double>(bomb.size()) / (1024.0 * 1024.0);
  state.counters["peak_growth_mib"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0;
}
BENCHMARK(RefuseInflationBomb)->Unit(benchmark::kMillisecond);

// A printer on loopback that answers each status question with "ready", or never answers.
asio::awaitable<void> servePrinter(std::shared_ptr<asio::ip::tcp::acceptor> acceptor, bool answers) {
  for (;;) {
    auto socket = std::make_shared<asio::ip::tcp::socket>(co_await acceptor->async_accept(asio::use_awaitable));
    asio::co_spawn(
        acceptor->get_executor(),
        [socket, answers]() -> asio::awaitable<void> {
          std::uint8_t question[6];
          const std::uint8_t ready[2] = {0x12, 0x12};
          for (;;) {
            co_await asio::async_read(*socket, asio::buffer(question), asio::use_awaitable);
            if (answers) co_await asio::async_write(*socket, asio::buffer(ready), asio::use_awaitable);
          }
        },
        asio::detached);
  }
}

void StatusQuestion(benchmark::State& state) {
  const bool answers = state.range(0) == 1;
  static bool registered = false;
  if (!registered) {
    vz::components::PosConnectorComponent::registerComponent(vz::components::unavailableBluetoothLink("none"));
    registered = true;
  }
  auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(
      vz::loop(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  asio::co_spawn(vz::loop(), servePrinter(acceptor, answers), asio::detached);
  const int port = acceptor->local_endpoint().port();
  auto connection = vz::testing::runTask(vz::PosConnector().connectTcp("127.0.0.1", port, std::chrono::seconds(5)));
  if (!connection) {
    state.SkipWithError("no connection to the loopback printer");
    return;
  }
  const std::int64_t number = *connection;
  vz::app::PrinterQuery query = [number](std::vector<std::uint8_t> request, std::size_t replyBytes,
                                         std::chrono::milliseconds limit)
      -> asio::awaitable<std::optional<std::vector<std::uint8_t>>> {
    co_return co_await vz::PosConnector().queryTcp(number, std::move(request), replyBytes, limit);
  };
  vz::app::PrinterCondition said = vz::app::PrinterCondition::unknown;
  for (auto _ : state) said = vz::testing::runTask(vz::app::askPaperAndCover(query, "loopback"));
  state.counters["answered"] = said == vz::app::PrinterCondition::ready ? 1 : 0;
  vz::testing::runTask(vz::PosConnector().closeTcp(number));
  acceptor->close();
}
BENCHMARK(StatusQuestion)->ArgName("answers")->Arg(1)->Arg(0)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  vz::app::CapabilityProfile::overrideDefaultPath(VZ_DEFAULT_PROFILE);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
