#include "engine/linux/webkit_browser_platform.hpp"

#include "engine/async/timers.hpp"
#include "engine/linux/backend_trace.hpp"
#include "engine/linux/glib_asio_loop.hpp"
#include "engine/linux/webkit_browser_view.hpp"
#include "engine/linux/webkit_settings_mapping.hpp"
#include "engine/paths.hpp"

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

namespace vz::gtk {

namespace {

// GTK's switch for its own GL, and the list of EGL drivers of the GL dispatch library, which reads
// it once, at the process's first EGL call. A file that names no driver leaves none.
constexpr char kGdkGl[] = "GDK_GL";
constexpr char kEglDrivers[] = "__EGL_VENDOR_LIBRARY_FILENAMES";
bool glKeptOut = false;

}  // namespace

void WebKitBrowserPlatform::keepGlOut() {
  if (hardwareAccelerationPolicy() != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) return;
  if (g_getenv(kGdkGl) != nullptr || g_getenv(kEglDrivers) != nullptr) return;
  g_setenv(kGdkGl, "disable", TRUE);
  g_setenv(kEglDrivers, "/dev/null", TRUE);
  glKeptOut = true;
}

void WebKitBrowserPlatform::keepScriptCompilerOut() {
  if (!jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE)) {
    trace("the script engine's compiler could not be turned off in this process");
  }
}

void WebKitBrowserPlatform::prepareGraphics() {
  const gint64 start = g_get_monotonic_time();
  g_object_unref(webkit_settings_new());
  if (glKeptOut) {
    // GTK and WebKit's side here have made up their minds. Removing a variable moves no memory, so
    // a thread that reads the environment meanwhile (Pango's font set-up) is safe.
    g_unsetenv(kEglDrivers);
    g_unsetenv(kGdkGl);
    glKeptOut = false;
  }
  trace("browser graphics prepared in " + std::to_string((g_get_monotonic_time() - start) / 1000) +
        " ms");
}

asio::awaitable<std::optional<std::string>> WebKitBrowserPlatform::runtimeVersion() {
  co_return std::to_string(webkit_get_major_version()) + "." +
      std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
}

asio::awaitable<std::shared_ptr<BrowserEnvironment>> WebKitBrowserPlatform::createEnvironment(
    const std::string& userDataFolder) {
  // Not a coroutine itself: the folder's name is copied now, the task below may wait.
  return _createEnvironment(userDataFolder);
}

asio::awaitable<std::shared_ptr<BrowserEnvironment>> WebKitBrowserPlatform::_createEnvironment(
    std::string userDataFolder) {
  if (ready_ && !ready_->isCompleted()) {
    try {
      co_await withTimeout(ready_->wait(), kReadyWait, "browser environment");
    } catch (const TimeoutError&) {
      // The window was never shown: go on without it.
    }
  }
  auto environment = environmentFor(userDataFolder);
  trace("browser environment created " + environment->userDataFolder().string());
  // The caller's next step is mostly a view: GLib gets its turn in between, though not for a
  // redraw. The window's first frame then waits for the view and its page's process to start (a
  // few ms), and the page loads while the frame is drawn: its content is on screen about 10 ms
  // sooner than when the view started after the frame.
  co_await nextGlibTurn();
  co_return environment;
}

std::shared_ptr<WebKitEnvironment> WebKitBrowserPlatform::environmentFor(
    const std::string& userDataFolder) {
  std::filesystem::path folder(userDataFolder);
  if (folder.is_relative()) folder = paths::appDataDir() / folder;
  folder = folder.lexically_normal();
  // Throws (with the folder's name) when the folder cannot be made.
  std::filesystem::create_directories(folder);
  auto& slot = environments_[folder];
  if (auto existing = slot.lock()) return existing;
  auto environment = std::make_shared<WebKitEnvironment>(folder);
  slot = environment;
  return environment;
}

std::unique_ptr<BrowserView> WebKitBrowserPlatform::createView(
    std::shared_ptr<BrowserEnvironment> environment, const std::string& initialUrl,
    const BrowserSettings& settings, BrowserCallbacks callbacks) {
  auto webkitEnvironment = std::dynamic_pointer_cast<WebKitEnvironment>(environment);
  if (!webkitEnvironment) webkitEnvironment = environmentFor("user_data");
  return std::make_unique<WebKitBrowserView>(std::move(webkitEnvironment), initialUrl, settings,
                                             std::move(callbacks));
}

}  // namespace vz::gtk
