// The three-dot loading indicator in a staggered wave, as geometry: where each of its three bars
// is at a moment of the animation. Each backend paints the bars with its own toolkit.
#pragma once

#include <array>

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

}  // namespace vz
