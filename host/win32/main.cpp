// The host program on Windows: opens the main window "Vavederezo", starts the engine with the
// application module from data\app.so, registers the native components in their fixed order and
// runs the message loop (which also runs the engine's loop) until the window is closed.
#include "components/window_shell/win32/win32_window_shell.hpp"
#include "engine/paths.hpp"
#include "engine/shell_instance.hpp"
#include "engine/trace.hpp"
#include "engine/win32/project_description.hpp"
#include "engine/win32/win32_loop.hpp"
#include "host/win32/command_line.hpp"
#include "host/win32/console.hpp"
#include "host/win32/host_window.hpp"
#include "host/win32/settings_notice.hpp"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

constexpr wchar_t kTitle[] = L"Vavederezo";
constexpr vz::host::Win32Window::Point kOrigin{10, 10};
constexpr vz::host::Win32Window::Size kSize{1280, 720};

// Ends the process without running static destructors: the module's services and their sockets
// belong to a loop that no longer runs, and the module may be unloaded before the engine.
[[noreturn]] void exitProcess(UINT code) {
  std::fflush(nullptr);
  ::TerminateProcess(::GetCurrentProcess(), code);
  ::ExitProcess(code);
}

// A later start's window is this one: restored when minimised and brought to the front (the later
// start allowed it to). A window not shown yet appears with its first frame anyway.
void raiseForLaterStart(HWND window) {
  if (window == nullptr || !::IsWindowVisible(window)) return;
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  ::SetForegroundWindow(window);
  vz::trace("main window raised");
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  // Before anything runs: the window shell draws the frame itself and does not hold back the
  // window's first showing.
  vz::components::Win32WindowShell::configure({.customFrame = true, .hideAtStartup = false});

  vz::host::attachToConsole();
  // One shell per data folder, decided before anything else starts: a later start hands its
  // arguments to the running shell and ends here, without a window, a browser or a port.
  std::unique_ptr<vz::ShellInstance> shellInstance;
  try {
    shellInstance = vz::claimDataFolder(vz::paths::appDataDir(), vz::host::commandLineArguments());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vavederezo: %s\n", e.what());
    exitProcess(EXIT_FAILURE);
  }
  if (!shellInstance) exitProcess(EXIT_SUCCESS);
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  auto project = vz::win32::ProjectDescription::fromDataFolder(vz::paths::dataDir(),
                                                                vz::host::commandLineArguments());
  vz::host::HostWindow window(std::move(project));
  shellInstance->onLaterStart([&window](const vz::HandOver&) { raiseForLaterStart(window.handle()); });
  if (!window.create(kTitle, kOrigin, kSize)) {
    window.destroy();
    exitProcess(EXIT_FAILURE);  // COM stays initialised
  }
  window.setQuitOnClose(true);
  // Once, at start: a damaged settings file leaves the shell on its defaults.
  vz::host::showSettingsNotice();

  MSG message;
  while (vz::win32::getMessage(message)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }

  ::CoUninitialize();
  exitProcess(EXIT_SUCCESS);
}
