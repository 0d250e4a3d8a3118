// The main window: a Win32Window that starts the engine with the application module when it is
// created, registers the native components, shows itself once the first frame is drawn, and
// offers every message to the engine before handling it.
#pragma once

#include "engine/win32/project_description.hpp"
#include "engine/win32/view_controller.hpp"
#include "host/win32/win32_window.hpp"

#include <memory>

namespace vz::host {

class HostWindow : public Win32Window {
 public:
  explicit HostWindow(win32::ProjectDescription project) : project_(std::move(project)) {}
  ~HostWindow() override;

 protected:
  bool onCreate() override;
  void onDestroy() override;
  LRESULT messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;

 private:
  win32::ProjectDescription project_;
  std::unique_ptr<win32::ViewController> controller_;
};

}  // namespace vz::host
