#include "engine/loading_indicator_wave.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vz {
namespace {

// One wave crosses the three dots in this time; each dot starts a little after its left neighbour.
constexpr double kWavePeriodSeconds = 1.2;
constexpr double kDotDelay = 0.15;  // fraction of a period

}  // namespace

std::array<IndicatorBar, 3> loadingIndicatorBars(double size, double width, double height,
                                                 double seconds) {
  // Three bars of a fifth of the size; each rises and stretches as the wave passes it.
  const double dot = size / 5;
  const double gap = (size - 3 * dot) / 2;
  const double left = (width - size) / 2;
  const double baseline = (height + size / 2) / 2;
  std::array<IndicatorBar, 3> bars;
  for (int i = 0; i < 3; ++i) {
    double phase = std::fmod(seconds / kWavePeriodSeconds - i * kDotDelay + 1.0, 1.0);
    double lift = std::max(0.0, std::sin(2 * std::numbers::pi * phase));
    double barHeight = dot + lift * size * 0.2;
    bars[static_cast<std::size_t>(i)] = IndicatorBar{left + i * (dot + gap),
                                                      baseline - barHeight - lift * size * 0.3,
                                                      dot, barHeight};
  }
  return bars;
}

void IndicatorMotion::start(Clock::time_point now) {
  shown_ = true;
  start_ = now;
  restsAt_ = now;
  touched(now);
}

void IndicatorMotion::show(bool shown, Clock::time_point now) {
  if (shown && !shown_) start(now);
  shown_ = shown;
}

bool IndicatorMotion::touched(Clock::time_point now) {
  if (!shown_) return false;
  if (!moving(now)) start_ = now;
  // The first whole wave that ends after the wanted time: the bars are all down again there.
  const auto wanted = std::chrono::duration<double>(now + movesFor_ - start_).count();
  const double waves = std::ceil(wanted / kWavePeriodSeconds);
  restsAt_ = start_ + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(waves * kWavePeriodSeconds));
  return true;
}

bool IndicatorMotion::moving(Clock::time_point now) const {
  return movesFor_.count() == 0 || now < restsAt_;
}

double IndicatorMotion::seconds(Clock::time_point now) const {
  return moving(now) ? std::chrono::duration<double>(now - start_).count() : 0.0;
}

}  // namespace vz
