// The window shell on Windows, channel "vavederezo/window_shell": minimum size, size, centring,
// showing and maximising the main window for the application module, and the custom frame: no
// system title bar, the client area covering the whole window, while the window's edges still
// resize it and a thin strip along its top still moves it.
#pragma once

#include "engine/value.hpp"
#include "engine/win32/component_registrar.hpp"

#include <windows.h>

#include <optional>
#include <string>

namespace vz::components {

struct WindowShellOptions {
  bool customFrame = false;
  // Keeps the window hidden until the module asks to show it.
  bool hideAtStartup = false;
};

class Win32WindowShell {
 public:
  // Set once, before the host creates its window.
  static void configure(WindowShellOptions options);
  static void registerWithRegistrar(win32::ComponentRegistrar& registrar);

  explicit Win32WindowShell(HWND view) : view_(view) {}
  Value handle(const std::string& method, const Value& arguments);
  std::optional<LRESULT> handleTopLevelMessage(HWND window, UINT message, WPARAM wparam,
                                               LPARAM lparam);

 private:
  HWND window() const;
  void setFrameSize(int width, int height);
  void center();
  std::optional<LRESULT> hitTest(HWND window, LPARAM lparam) const;

  HWND view_;
  std::optional<SIZE> minimumSize_;  // logical pixels
  bool frameApplied_ = false;
  bool shownByModule_ = false;
};

}  // namespace vz::components
