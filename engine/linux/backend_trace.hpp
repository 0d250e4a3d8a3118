// The GTK backend's trace lines (engine/trace.hpp), under the names its files use.
#pragma once

#include "engine/trace.hpp"

namespace vz::gtk {

using vz::trace;
using vz::traceEnabled;

}  // namespace vz::gtk
