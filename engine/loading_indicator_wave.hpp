// The three-dot loading indicator in a staggered wave, as geometry: where each of its three bars
// is at a moment of the animation. Each backend paints the bars with its own toolkit.
#pragma once

#include <array>
#include <chrono>

namespace vz {

struct IndicatorBar {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;  // the bar's ends are rounded with half its width
};

// The bars of an indicator of `size` logical pixels centred in an area of width × height, at
// `seconds` since the animation started.
std::array<IndicatorBar, 3> loadingIndicatorBars(double size, double width, double height,
                                                 double seconds);

// When the indicator moves. It moves while someone may be watching: for a while after it is shown
// and again after each input on the window; then it comes to rest on the wave's still frame (every
// bar down, the frame it starts from), at the end of a whole wave, so it stops as smoothly as it
// starts. A counter nobody touches (without a browser runtime the indicator stays up for good)
// then draws nothing, and the program sleeps.
class IndicatorMotion {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kDefaultMovesFor{60};

  // How long it moves after it is shown or touched; zero: it never rests.
  void setMovesFor(std::chrono::milliseconds movesFor) { movesFor_ = movesFor; }
  // Shown (or shown again after minimising): the wave starts from its still frame.
  void start(Clock::time_point now);
  // Whether the indicator is on screen now; coming on screen starts the wave afresh.
  void show(bool shown, Clock::time_point now);
  // Input on the window: a moving wave goes on for longer, a resting one starts again. False (and
  // nothing changes) while the indicator is not on screen.
  bool touched(Clock::time_point now);
  // On screen and moving: frames are wanted.
  bool wanted(Clock::time_point now) const { return shown_ && moving(now); }
  bool moving(Clock::time_point now) const;
  // The moment of the wave to draw at `now`, in seconds; 0 (the still frame) while resting.
  double seconds(Clock::time_point now) const;

 private:
  std::chrono::milliseconds movesFor_ = kDefaultMovesFor;
  Clock::time_point start_;
  Clock::time_point restsAt_;
  bool shown_ = false;
};

}  // namespace vz
