// The host program on Linux: opens the main window "Vavederezo", registers the native components
// in their fixed order, loads the application module from data/app.so and runs GTK's main loop
// (which also drives the engine's loop) until the window is closed.
#include "components/fullscreen_window/linux/gtk_fullscreen_window.hpp"
#include "components/location/linux/geoclue_location.hpp"
#include "components/permissions/linux/desktop_permissions.hpp"
#include "components/pos_connector/pos_connector_component.hpp"
#include "components/presentation_displays/linux/gtk_presentation_displays.hpp"
#include "components/spooler/linux/cups_spooler.hpp"
#include "components/window_shell/linux/gtk_window_shell.hpp"
#include "engine/async/completion.hpp"
#include "engine/browser.hpp"
#include "engine/linux/backend_trace.hpp"
#include "engine/linux/glib_asio_loop.hpp"
#include "engine/linux/gtk_surface.hpp"
#include "engine/linux/loop_stall_probe.hpp"
#include "engine/linux/webkit_browser_platform.hpp"
#include "engine/module.hpp"
#include "engine/paths.hpp"
#include "engine/settings.hpp"
#include "engine/shell_instance.hpp"
#include "engine/trace.hpp"
#include "engine/view.hpp"
#include "host/linux/color_scheme_follower.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kTitle = "Vavederezo";
constexpr int kOriginX = 10;
constexpr int kOriginY = 10;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

void registerComponents(GtkWindow* window, vz::gtk::WebKitBrowserPlatform& browser) {
  vz::components::GtkWindowShell::registerComponent(window);
  vz::setBrowserPlatform(&browser);
  vz::components::PosConnectorComponent::registerComponent(vz::components::platformBluetoothLink());
  vz::components::GtkFullScreenWindow::registerComponent(window);
  vz::components::GeoClueLocation::registerComponent();
  vz::components::DesktopPermissions::registerComponent();
  vz::components::GtkPresentationDisplays::registerComponent(gtk_widget_get_display(GTK_WIDGET(window)));
  vz::components::CupsSpooler::registerComponent();
}

// A later start's window is this one: brought to the front with the desktop's token for that start
// (a window not shown yet appears with its first frame anyway).
void raiseForLaterStart(GtkWidget* window, const vz::HandOver& handOver) {
  if (!gtk_widget_get_visible(window)) return;
  if (!handOver.activationToken.empty()) gtk_window_set_startup_id(GTK_WINDOW(window), handOver.activationToken.c_str());
  gtk_window_present(GTK_WINDOW(window));
  vz::trace("main window raised");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // One shell per data folder, decided before anything else starts: a later start hands its
  // arguments to the running shell and ends here, without a window, a browser or a port.
  std::unique_ptr<vz::ShellInstance> shellInstance;
  try {
    shellInstance = vz::claimDataFolder(vz::paths::appDataDir(), arguments);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vavederezo: %s\n", e.what());
    return 1;
  }
  if (!shellInstance) return 0;
  // WebKitGTK's overlay scrollbars keep the page repainting about 60 times a second while a
  // scrollable page sits idle (measured with WebKitGTK 2.50): classic scrollbars let an idle
  // terminal sleep. An explicit setting in the environment wins.
  g_setenv("GTK_OVERLAY_SCROLLING", "0", FALSE);
  // Without a session bus, GLib and libdbus have one launched (dbus-launch) the first time GTK
  // or WebKit looks for it: a program run and waited for on the main thread, several times during
  // start-up, and a bus daemon left behind on which nothing the shell uses lives. An address that
  // no library can use lets them all go without one at once.
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
    if (!g_file_test(socket, G_FILE_TEST_EXISTS)) {
      g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
    }
    g_free(socket);
  }
  // While this is the only thread: pages drawn by the CPU leave the GL driver out of this process.
  vz::gtk::WebKitBrowserPlatform::keepGlOut();
  vz::gtk::WebKitBrowserPlatform::keepScriptCompilerOut();
  // Pango reads the font configuration in a thread of its own, and the main thread waits for it
  // the first time something needs a font (the browser view's set-up): up to a few hundred ms on
  // a terminal with many fonts. Started first, the reading overlaps GTK's and the browser's
  // set-up instead.
  pango_cairo_font_map_get_default();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "vavederezo: cannot open the display (is DISPLAY set?)\n");
    return 1;
  }
  // Before the loop exists: WebKit's one-time graphics set-up would stall it later.
  vz::gtk::WebKitBrowserPlatform::prepareGraphics();
  vz::gtk::GlibAsioLoop::install();
  vz::host::ColorSchemeFollower colorScheme;

  // GTK works in logical pixels: on a scaled monitor the window is scaled by GTK itself.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kTitle);
  gtk_window_move(GTK_WINDOW(window), kOriginX, kOriginY);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  shellInstance->onLaterStart([window](const vz::HandOver& handOver) { raiseForLaterStart(window, handOver); });

  static vz::gtk::WebKitBrowserPlatform browser;
  registerComponents(GTK_WINDOW(window), browser);
  static vz::gtk::GtkSurface surface(GTK_WINDOW(window));
  surface.setIndicatorMovesFor(vz::InstallationSettings::current().loadingIndicatorMovesFor());
  surface.install();

  // Shown with the first frame of the application's content. The module sets its content up
  // while its entry runs; the window is due before the module's first tasks (the browser's start
  // takes a while), so the request is made before the module is loaded. The browser environment
  // waits until the window has been asked to appear: its processes then start while the display
  // maps the window and the window draws its first frame (the background and the indicator; the
  // page's view stays undrawn until its page has a frame).
  vz::Completion<void> windowShown;
  browser.createEnvironmentsAfter(windowShown);
  vz::onFirstFrame([window, windowShown]() mutable {
    gtk_widget_show(window);
    gdk_display_flush(gtk_widget_get_display(window));
    vz::gtk::trace("main window shown");
    windowShown.complete();
    vz::gtk::GtkSurface::afterNextFrame(window, [] { vz::gtk::trace("main window drawn"); });
  });

  try {
    vz::runApplicationModule(vz::paths::dataDir() / "app.so", arguments);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vavederezo: %s\n", e.what());
    return 1;
  }

  // Measurements (scripts/bench-gui) want to know how long start-up kept the loop from turning,
  // from the moment it turns.
  if (vz::gtk::traceEnabled()) vz::gtk::startLoopStallProbe(std::chrono::seconds(10));
  gtk_main();
  // The process ends with the window: nothing is released explicitly, and the browser's helper
  // processes go with their connection.
  std::fflush(nullptr);
  std::_Exit(0);
}
