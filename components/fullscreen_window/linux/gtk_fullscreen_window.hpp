// The full-screen window component on GTK, channel "vavederezo/fullscreen_window": puts the main
// window into the desktop's full-screen state and back, and reports that state.
#pragma once

#include "engine/value.hpp"

#include <gtk/gtk.h>

#include <string>

namespace vz::components {

class GtkFullScreenWindow {
 public:
  static void registerComponent(GtkWindow* window);

  explicit GtkFullScreenWindow(GtkWindow* window);
  ~GtkFullScreenWindow();
  GtkFullScreenWindow(const GtkFullScreenWindow&) = delete;
  GtkFullScreenWindow& operator=(const GtkFullScreenWindow&) = delete;
  Value handle(const std::string& method, const Value& arguments);

 private:
  static gboolean onStateChanged(GtkWidget*, GdkEventWindowState* event, gpointer self);

  GtkWindow* window_;  // cleared when the window is destroyed
  bool fullScreen_ = false;  // as the desktop last reported it
};

}  // namespace vz::components
