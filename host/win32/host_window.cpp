#include "host/win32/host_window.hpp"

#include "engine/trace.hpp"
#include "host/win32/native_components.hpp"

#include <cstdio>

namespace vz::host {

HostWindow::~HostWindow() { controller_.reset(); }

bool HostWindow::onCreate() {
  if (!Win32Window::onCreate()) return false;

  RECT frame = clientArea();
  // Starts the engine with the application module.
  controller_ = std::make_unique<win32::ViewController>(frame.right - frame.left,
                                                        frame.bottom - frame.top, project_);
  if (controller_->engine() == nullptr || controller_->viewWindow() == nullptr) {
    std::fprintf(stderr, "vavederezo: %s\n", controller_->startError().c_str());
    std::fflush(stderr);
    return false;
  }
  registerNativeComponents(*controller_->engine());
  setChildContent(controller_->viewWindow());

  // Shown once the first frame of the UI is ready, so no empty window flashes up.
  controller_->engine()->setNextFrameCallback([this] {
    show();
    trace("main window shown");
  });
  controller_->forceRedraw();
  return true;
}

void HostWindow::onDestroy() {
  // Shuts the engine down.
  controller_.reset();
  Win32Window::onDestroy();
}

LRESULT HostWindow::messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  // The engine and its components (the window shell's frame, for one) come first.
  if (controller_) {
    if (auto result = controller_->handleTopLevelWindowProc(window, message, wparam, lparam)) return *result;
  }
  if (message == WM_FONTCHANGE && controller_ && controller_->engine() != nullptr) {
    controller_->engine()->reloadSystemFonts();
  }
  return Win32Window::messageHandler(window, message, wparam, lparam);
}

}  // namespace vz::host
