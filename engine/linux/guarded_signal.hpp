// The body of a GLib or GTK callback (signal handler, tick, source), run so that an exception
// never unwinds into GLib's C code, which would end the process: it goes to the error hook, and
// the callback answers `fallback` to GLib.
#pragma once

#include "engine/async/spawn.hpp"

#include <exception>

namespace vz::gtk {

template <class Result, class Body>
Result guardedSignal(Result fallback, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    reportUnhandled(std::current_exception());
    return fallback;
  }
}

template <class Body>
void guardedSignal(Body body) noexcept {
  try {
    body();
  } catch (...) {
    reportUnhandled(std::current_exception());
  }
}

}  // namespace vz::gtk
