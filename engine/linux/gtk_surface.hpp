// The main window's surface on GTK: an overlay whose bottom layer is the background colour with
// the loading indicator, and whose top layer is the web view (transparent until its page paints,
// so the indicator shows through). Also tells the engine when the window's next frame is drawn.
#pragma once

#include "engine/linux/loading_indicator_area.hpp"
#include "engine/view.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <functional>

namespace vz::gtk {

class GtkSurface final : public Surface {
 public:
  // Puts the overlay into `window` (which must have no child yet).
  explicit GtkSurface(GtkWindow* window);
  ~GtkSurface() override;
  GtkSurface(const GtkSurface&) = delete;
  GtkSurface& operator=(const GtkSurface&) = delete;

  void setBackground(Color color) override;
  void setLoadingIndicator(const LoadingIndicator* indicator) override;
  // Takes a WebKit view; any other kind of view is not drawn here.
  void setWebView(BrowserView* view) override;

  // Makes this the main surface and the window's frame clock the first-frame scheduler.
  void install();
  bool isIndicatorAnimating() const { return backdrop_.isAnimating(); }
  // How long the indicator moves after it appears or the window is touched before it rests
  // (zero: it never rests).
  void setIndicatorMovesFor(std::chrono::milliseconds movesFor) { backdrop_.setMovesFor(movesFor); }

  // Runs `callback` on the loop once `window` has drawn its next frame; for a window that is not
  // shown yet, on the next turn of the loop (such a window draws no frames).
  static void afterNextFrame(GtkWidget* window, std::function<void()> callback);

 private:
  static gboolean onInput(GtkSurface* self);

  GtkWindow* window_;
  GtkWidget* overlay_;
  LoadingIndicatorArea backdrop_;
  GtkWidget* webView_ = nullptr;  // weak: the view owns its widget
  bool indicatorShown_ = false;
  // Pointer, touch and keys anywhere in the window, seen before the page gets them: they wake a
  // resting indicator.
  GtkEventController* pointer_;
  GtkEventController* presses_;  // a multi-press gesture
  GtkEventController* keys_;
};

}  // namespace vz::gtk
