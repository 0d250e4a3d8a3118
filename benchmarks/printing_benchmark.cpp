// What printing a receipt image costs on the till: building the whole ESC/POS job of a 576 x 3000
// receipt PNG (profile read, decode, bands) against decoding that PNG alone, in the same run.
// Goal: the whole job costs at most twice the decode. "JobOverDecode" reports the ratio directly
// (counter "ratio", both timed in the same iterations).
#include "app/services/printer_service.hpp"
#include "app/services/printer_service/capability_profile.hpp"
#include "app/services/printer_service/image_decoder.hpp"
#include "tests/printing/test_images.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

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

}  // namespace

int main(int argc, char** argv) {
  vz::app::CapabilityProfile::overrideDefaultPath(VZ_DEFAULT_PROFILE);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
