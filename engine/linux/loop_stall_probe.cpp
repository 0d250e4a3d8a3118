#include "engine/linux/loop_stall_probe.hpp"

#include "engine/linux/backend_trace.hpp"

#include <glib.h>

#include <string>

namespace vz::gtk {
namespace {

constexpr guint kPeriodMs = 10;
// Stalls this long or longer get a line of their own (microseconds).
constexpr gint64 kReportedStall = 20000;

struct Probe {
  gint64 end = 0;
  gint64 last = 0;
  gint64 longest = 0;  // microseconds
};

std::string milliseconds(gint64 micros) { return std::to_string((micros + 500) / 1000); }

gboolean onTick(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  const gint64 now = g_get_monotonic_time();
  // GLib schedules the next turn a period after this one ran: what goes beyond it is the stall.
  const gint64 late = now - probe->last - gint64(kPeriodMs) * 1000;
  probe->last = now;
  if (late > probe->longest) probe->longest = late;
  if (late >= kReportedStall) trace("loop stall " + milliseconds(late) + " ms");
  if (now < probe->end) return G_SOURCE_CONTINUE;
  trace("loop stall probe done, longest " + milliseconds(probe->longest) + " ms");
  delete probe;
  return G_SOURCE_REMOVE;
}

}  // namespace

void startLoopStallProbe(std::chrono::seconds duration) {
  auto* probe = new Probe;
  probe->last = g_get_monotonic_time();
  probe->end = probe->last + std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  g_timeout_add(kPeriodMs, &onTick, probe);
}

}  // namespace vz::gtk
