// How long the main thread could not turn the loop during start-up, for measurements: a GLib
// timeout every 10 ms notes how late each turn comes. Each stall of 20 ms or more is a trace
// line "loop stall N ms", and the end a line "loop stall probe done, longest N ms". Only with tracing
// on (scripts/bench-gui); it stops by itself so an idle shell is measured without it.
#pragma once

#include <chrono>

namespace vz::gtk {

void startLoopStallProbe(std::chrono::seconds duration);

}  // namespace vz::gtk
