// The bottom layer of the main window: the background colour and, while set, the three-dot
// loading indicator in a staggered wave, drawn with cairo. It animates only while it is shown and
// moving (see IndicatorMotion), so a window without the indicator, or with a resting one, draws
// nothing between frames.
#pragma once

#include "engine/loading_indicator_wave.hpp"
#include "engine/view.hpp"

#include <gtk/gtk.h>

#include <optional>

namespace vz::gtk {

class LoadingIndicatorArea {
 public:
  LoadingIndicatorArea();
  ~LoadingIndicatorArea();
  LoadingIndicatorArea(const LoadingIndicatorArea&) = delete;
  LoadingIndicatorArea& operator=(const LoadingIndicatorArea&) = delete;

  GtkWidget* widget() const { return area_; }
  void setBackground(Color color);
  void setIndicator(const LoadingIndicator* indicator);
  bool isAnimating() const { return tick_ != 0; }
  void setMovesFor(std::chrono::milliseconds movesFor) { motion_.setMovesFor(movesFor); }
  // Input on the window: a resting indicator moves again.
  void touched();

 private:
  static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean onTick(GtkWidget* widget, GdkFrameClock* clock, gpointer self);
  static void onMapChanged(GtkWidget* widget, gpointer self);
  void draw(cairo_t* cr);
  GdkRectangle indicatorBounds() const;
  void updateAnimation();

  GtkWidget* area_;
  Color background_{0x000000};
  std::optional<LoadingIndicator> indicator_;
  guint tick_ = 0;
  IndicatorMotion motion_;
};

}  // namespace vz::gtk
