// The embedded browser on Linux: WebKitGTK 4.1. Environments are WebKit web contexts with their
// data in a folder under the application-data folder; one context per folder, shared by every
// view created with it (the main page and the customer displays).
#pragma once

#include "engine/async/completion.hpp"
#include "engine/browser.hpp"
#include "engine/linux/webkit_environment.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

namespace vz::gtk {

class WebKitBrowserPlatform final : public BrowserPlatform {
 public:
  asio::awaitable<std::optional<std::string>> runtimeVersion() override;
  asio::awaitable<std::shared_ptr<BrowserEnvironment>> createEnvironment(
      const std::string& userDataFolder) override;
  // Returns a WebKitBrowserView; without an environment the default folder "user_data" is used.
  std::unique_ptr<BrowserView> createView(std::shared_ptr<BrowserEnvironment> environment,
                                          const std::string& initialUrl,
                                          const BrowserSettings& settings,
                                          BrowserCallbacks callbacks) override;

  std::shared_ptr<WebKitEnvironment> environmentFor(const std::string& userDataFolder);

  // WebKit sets its graphics up once per process (the display's EGL connection with the GL
  // driver, a check of GTK's GL), the first time anything asks for its settings: a few hundred
  // milliseconds on a terminal that draws with the CPU. The host calls this before its loop
  // starts, so that time delays the window a little instead of freezing the loop (the bridge,
  // the terminal's link, timers) once the shell runs.
  static void prepareGraphics();

  // Pages drawn by the CPU (the installation's "browserHardwareAcceleration" "never", the
  // default) need no GL driver in this process: the page's process draws them and hands over
  // plain pixels. keepGlOut() makes GTK choose no GL visuals and lets WebKit's side here find no
  // EGL driver, so this process loads none (on a terminal with a software GL, about 30 MB and a
  // tenth of a second of start-up). The host calls it first in main, while it runs the only
  // thread (it changes the environment); prepareGraphics() then gives the environment back, so
  // the browser's own processes, started later, find their driver. Nothing changes when the
  // installation asks for the GPU, or when the environment already names a GL setting of its own.
  static void keepGlOut();

  // The page's script runs in the page's process. This process only reads the values the page
  // posts to the bridge and the console and writes the bridge's answers, as JavaScriptCore
  // values: its script engine compiles nothing, and without its compiler it sets up about 1 MB
  // less (the compiler's code, its stubs and their memory). The host calls it in main, before
  // anything starts the engine; the page's process keeps its compiler.
  static void keepScriptCompilerOut();

  // Environments are created only once `ready` completes (at most kReadyWait later): the host
  // asks for its window first, so the browser's processes start while the window draws its first
  // frame.
  void createEnvironmentsAfter(Completion<void> ready) { ready_ = std::move(ready); }
  static constexpr std::chrono::seconds kReadyWait{3};

 private:
  asio::awaitable<std::shared_ptr<BrowserEnvironment>> _createEnvironment(std::string userDataFolder);

  std::map<std::filesystem::path, std::weak_ptr<WebKitEnvironment>> environments_;
  std::optional<Completion<void>> ready_;
};

}  // namespace vz::gtk
