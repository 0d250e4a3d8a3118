#include "host/win32/native_components.hpp"

#include "components/fullscreen_window/win32/win32_fullscreen_window.hpp"
#include "components/permissions/win32/windows_permissions.hpp"
#include "components/pos_connector/pos_connector_component.hpp"
#include "components/presentation_displays/win32/win32_presentation_displays.hpp"
#include "components/spooler/win32/windows_spooler.hpp"
#include "components/window_shell/win32/win32_window_shell.hpp"
#include "engine/win32/view_controller.hpp"
#include "engine/win32/win32_browser_platform.hpp"

namespace vz::host {

// Each component gets the engine's registrar for its name. A component that this build does not
// have yet keeps its place in the order: its channels stay unregistered, so the module's calls
// end with the missing-implementation failure, as on a machine without that component.
void registerNativeComponents(win32::Engine& engine) {
  // 1. Window shell: custom frame, size, position, show, maximise.
  components::Win32WindowShell::registerWithRegistrar(engine.registrarForComponent("WindowShell"));
  // 2. Push-messaging core (the messaging service's desktop SDK): not in this build.
  engine.registrarForComponent("PushMessagingCore");
  // 3. Embedded browser (WebView2): the runtime check now, the browser with
  //    engine/win32/webview2_browser.cpp.
  win32::Win32BrowserPlatform::registerWithRegistrar(engine.registrarForComponent("EmbeddedBrowser"));
  // 4. Native alert dialogs: nothing uses them; not in this build.
  engine.registrarForComponent("AlertDialogs");
  // 5. POS printer connections: network printers on TCP 9100; Bluetooth is not available on
  //    Windows yet (discovery says so), USB printers print through the spooler (11).
  engine.registrarForComponent("PosPrinterConnections");
  components::PosConnectorComponent::registerComponent(components::platformBluetoothLink());
  // 6. Full-screen window.
  components::Win32FullScreenWindow::registerWithRegistrar(engine.registrarForComponent("FullScreenWindow"));
  // 7. Location: not in this build.
  engine.registrarForComponent("Location");
  // 8. Permissions.
  components::WindowsPermissions::registerWithRegistrar(engine.registrarForComponent("Permissions"));
  // 9. Presentation displays (the customer display's monitors).
  components::Win32PresentationDisplays::registerWithRegistrar(
      engine.registrarForComponent("PresentationDisplays"));
  // 10. Crash reporting: only the registrar is fetched; reports leave from the module.
  engine.registrarForComponent("CrashReporting");
  // 11. Windows printers: the print spooler (winspool), raw jobs by printer name.
  components::WindowsSpooler::registerWithRegistrar(engine.registrarForComponent("WindowsPrinters"));
}

}  // namespace vz::host
