// The full-screen component on Windows, channel "vavederezo/fullscreen_window": the main window
// covers its whole monitor without frame or taskbar, and returns to where it was.
#pragma once

#include "engine/value.hpp"
#include "engine/win32/component_registrar.hpp"

#include <windows.h>

#include <optional>
#include <string>

namespace vz::components {

class Win32FullScreenWindow {
 public:
  static void registerWithRegistrar(win32::ComponentRegistrar& registrar);

  explicit Win32FullScreenWindow(HWND view) : view_(view) {}
  Value handle(const std::string& method, const Value& arguments);

 private:
  HWND window() const;
  void enter(HWND window);
  void leave(HWND window);

  HWND view_;
  // What the window looked like before it went full screen.
  struct Saved {
    LONG style = 0;
    LONG exStyle = 0;
    WINDOWPLACEMENT placement{};
  };
  std::optional<Saved> saved_;
};

}  // namespace vz::components
