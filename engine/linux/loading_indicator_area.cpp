/*
 * Paints the window's backdrop into a GtkDrawingArea and keeps a frame-clock tick registered only
 * while the motion state wants one. A new indicator, a map or unmap and input on a resting
 * indicator lead to updateAnimation(), which adds or removes that tick. Each tick queues a redraw
 * of the dots, and GTK then calls back into draw(), which places the bars by the frame time. The
 * shared tick_ is nonzero exactly while a callback is registered, and draw() paints the still
 * picture when it is zero.
 */
#include "engine/linux/loading_indicator_area.hpp"

#include "engine/linux/backend_trace.hpp"

#include <cmath>

namespace vz::gtk {
namespace {

// Reads the colour as 0xRRGGBB and scales each byte to cairo's 0 to 1 range: 0xFF8000 becomes 1.0,
// about 0.5 and 0.
void setSourceColor(cairo_t* cr, Color color) {
  cairo_set_source_rgb(cr, ((color.rgb >> 16) & 0xFF) / 255.0, ((color.rgb >> 8) & 0xFF) / 255.0,
                       (color.rgb & 0xFF) / 255.0);
}

// GDK's frame times are of the monotonic clock, in microseconds, as is steady_clock on Linux.
IndicatorMotion::Clock::time_point frameTime(GdkFrameClock* clock) {
  return IndicatorMotion::Clock::time_point(std::chrono::microseconds(gdk_frame_clock_get_frame_time(clock)));
}

// Two half circles that cairo joins with straight sides. At 0,0 with width 8 and height 20, r is 4
// and the centres are (4,4) and (4,16); equal width and height give a circle.
void roundedBar(cairo_t* cr, double x, double y, double width, double height) {
  double r = width / 2;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + r, y + r, r, M_PI, 2 * M_PI);
  cairo_arc(cr, x + r, y + height - r, r, 0, M_PI);
  cairo_close_path(cr);
}

}  // namespace

LoadingIndicatorArea::LoadingIndicatorArea() : area_(gtk_drawing_area_new()) {
  // Takes over the floating reference, so area_ stays valid until the destructor even if its
  // container lets go of it first.
  g_object_ref_sink(area_);
  g_signal_connect(area_, "draw", G_CALLBACK(&LoadingIndicatorArea::onDraw), this);
  g_signal_connect(area_, "map", G_CALLBACK(&LoadingIndicatorArea::onMapChanged), this);
  g_signal_connect(area_, "unmap", G_CALLBACK(&LoadingIndicatorArea::onMapChanged), this);
  gtk_widget_show(area_);
}

LoadingIndicatorArea::~LoadingIndicatorArea() {
  // The tick and the signal handlers hold a raw `this`, and a container may keep the widget alive
  // longer, so both go before the reference does.
  if (tick_ != 0) gtk_widget_remove_tick_callback(area_, tick_);
  g_signal_handlers_disconnect_by_data(area_, this);
  g_object_unref(area_);
}

void LoadingIndicatorArea::setBackground(Color color) {
  background_ = color;
  gtk_widget_queue_draw(area_);
}

void LoadingIndicatorArea::setIndicator(const LoadingIndicator* indicator) {
  if (indicator != nullptr) {
    indicator_ = *indicator;
  } else {
    indicator_.reset();
  }
  updateAnimation();
  // The whole area is redrawn, since a cleared or resized indicator may leave dots outside the new
  // bounds.
  gtk_widget_queue_draw(area_);
}

void LoadingIndicatorArea::updateAnimation() {
  const auto now = IndicatorMotion::Clock::now();
  motion_.show(indicator_.has_value() && gtk_widget_get_mapped(area_), now);
  const bool wanted = motion_.wanted(now);
  if (wanted && tick_ == 0) {
    tick_ = gtk_widget_add_tick_callback(area_, &LoadingIndicatorArea::onTick, this, nullptr);
  } else if (!wanted && tick_ != 0) {
    gtk_widget_remove_tick_callback(area_, tick_);
    tick_ = 0;
  }
}

void LoadingIndicatorArea::touched() {
  // The motion state is told first, so input also counts while a tick is already running.
  if (!motion_.touched(IndicatorMotion::Clock::now()) || tick_ != 0) return;
  trace("loading indicator moving");
  updateAnimation();
}

void LoadingIndicatorArea::onMapChanged(GtkWidget*, gpointer self) {
  static_cast<LoadingIndicatorArea*>(self)->updateAnimation();
}

gboolean LoadingIndicatorArea::onTick(GtkWidget* widget, GdkFrameClock* clock, gpointer self) {
  auto* area = static_cast<LoadingIndicatorArea*>(self);
  const bool resting = !area->motion_.moving(frameTime(clock));
  if (resting) trace("loading indicator at rest");
  // Only the dots move: redrawing the whole window on every frame would keep the loop busy
  // while the browser starts. The last frame is the still one.
  if (area->indicator_) {
    const GdkRectangle dots = area->indicatorBounds();
    gtk_widget_queue_draw_area(widget, dots.x, dots.y, dots.width, dots.height);
  }
  if (!resting) return G_SOURCE_CONTINUE;
  // GTK drops the callback on G_SOURCE_REMOVE, so the id must be cleared here: a stale one would
  // block the next start, and the redraw queued above needs zero to paint the still frame.
  area->tick_ = 0;
  return G_SOURCE_REMOVE;
}

GdkRectangle LoadingIndicatorArea::indicatorBounds() const {
  // The bars stay inside a square of the indicator's size around the centre (see draw()), with a
  // pixel of margin for antialiasing.
  const int size = static_cast<int>(std::ceil(indicator_ ? indicator_->size : 0)) + 2;
  const int width = gtk_widget_get_allocated_width(area_);
  const int height = gtk_widget_get_allocated_height(area_);
  // For a size of 48 in an 800 by 600 area the square is 50 wide and starts at 375, 275.
  return GdkRectangle{(width - size) / 2, (height - size) / 2, size, size};
}

gboolean LoadingIndicatorArea::onDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  static_cast<LoadingIndicatorArea*>(self)->draw(cr);
  return FALSE;
}

void LoadingIndicatorArea::draw(cairo_t* cr) {
  setSourceColor(cr, background_);
  cairo_paint(cr);
  if (!indicator_) return;

  const double width = gtk_widget_get_allocated_width(area_);
  const double height = gtk_widget_get_allocated_height(area_);
  double seconds = 0;
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(area_); clock != nullptr && tick_ != 0) {
    seconds = motion_.seconds(frameTime(clock));
  }

  setSourceColor(cr, indicator_->color);
  for (const IndicatorBar& bar : loadingIndicatorBars(indicator_->size, width, height, seconds)) {
    roundedBar(cr, bar.x, bar.y, bar.width, bar.height);
    cairo_fill(cr);
  }
}

}  // namespace vz::gtk
