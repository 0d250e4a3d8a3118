// What printing a receipt image costs on the till: building the whole ESC/POS job of a 576 x 3000
// receipt PNG (profile read, decode, bands) against decoding that PNG alone, in the same run.
// Goal: the whole job costs at most twice the decode. "JobOverDecode" reports the ratio directly
// (counter "ratio", both timed in the same iterations). "RefuseInflationBomb": a 1 x 1 PNG whose
// data unpacks to 1 GiB must be refused in well under 100 ms and 64 MiB (counter
// "peak_growth_mib": how far the process's peak memory rose while refusing it).
#include "app/services/printer_service.hpp"
#include "app/services/printer_service/capability_profile.hpp"
#include "app/services/printer_service/image_decoder.hpp"
#include "tests/printing/test_images.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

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
    auto job = vz::app::PrinterService::escPosImageJob(png);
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
    benchmark::DoNotOptimize(vz::app::PrinterService::escPosImageJob(png));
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

}  // namespace

int main(int argc, char** argv) {
  vz::app::CapabilityProfile::overrideDefaultPath(VZ_DEFAULT_PROFILE);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
