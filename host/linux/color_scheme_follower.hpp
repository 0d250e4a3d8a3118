// Keeps the window frame in the desktop's light or dark style: follows the GNOME setting
// org.gnome.desktop.interface color-scheme where the desktop has it, and its changes while the
// shell runs. Without that setting GTK's default stays.
#pragma once

#include <gio/gio.h>

namespace vz::host {

class ColorSchemeFollower {
 public:
  ColorSchemeFollower();
  ~ColorSchemeFollower();
  ColorSchemeFollower(const ColorSchemeFollower&) = delete;
  ColorSchemeFollower& operator=(const ColorSchemeFollower&) = delete;

 private:
  static void onChanged(GSettings* settings, const char* key, gpointer self);
  void apply();

  GSettings* settings_ = nullptr;
};

}  // namespace vz::host
