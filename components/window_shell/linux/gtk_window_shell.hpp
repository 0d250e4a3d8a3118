// The window shell on GTK, channel "vavederezo/window_shell": minimum size, size, centring,
// showing and maximising the main window for the application module. The desktop's own title bar
// and frame stay (the Linux counterpart of the custom frame on Windows), so the window can always
// be moved and closed with the desktop's tools.
#pragma once

#include "engine/value.hpp"

#include <asio/awaitable.hpp>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>

namespace vz::components {

class GtkWindowShell {
 public:
  // Registers the channel for `window`, which lives as long as the process.
  static void registerComponent(GtkWindow* window);

  explicit GtkWindowShell(GtkWindow* window);
  ~GtkWindowShell();
  GtkWindowShell(const GtkWindowShell&) = delete;
  GtkWindowShell& operator=(const GtkWindowShell&) = delete;
  Value handle(const std::string& method, const Value& arguments);

 private:
  void center();

  GtkWindow* window_;  // cleared when the window is destroyed
  // The size last asked for; a shown window reports its new size only once the server applied it.
  std::optional<std::pair<int, int>> requestedSize_;
};

}  // namespace vz::components
