/*
 * Draws a root screen that starts with an indicator and ends with the web view. start() draws the
 * first state and launches the initialisation as a task of the screen, which looks up the browser
 * runtime, environment and host in turn, creates the web view and draws again. The customer
 * display and the location permission follow once the front-end is on the surface.
 */
#include "app/presentation/screens/main_screen.hpp"

#include "app/services/channel_service.hpp"
#include "app/services/firebase_service.hpp"
#include "channels/channel_names.hpp"
#include "engine/async/spawn.hpp"
#include "engine/channels.hpp"
#include "engine/debug_log.hpp"
#include "engine/settings.hpp"
#include "engine/view.hpp"
#include "app/presentation/loading_indicator_style.hpp"

namespace vz::app {
namespace {

constexpr Color kBackground = Color::fromHex(0x1F2937);

}  // namespace

MainScreen::MainScreen(std::shared_ptr<PrinterService> printers)
    : displayService_(DisplayService::create(std::make_shared<DisplayManager>())), printers_(std::move(printers)) {}

// The web view is handed the same service, so dropping this screen's pointer alone need not end
// it; it is disposed explicitly.
MainScreen::~MainScreen() { displayService_->dispose(); }

void MainScreen::start() {
  build();
  lifetime_.spawn(_initializeAll());
}

void MainScreen::build() {
  Surface& surface = mainSurface();
  surface.setBackground(kBackground);
  // Runs twice in a normal start: first without a web view, then from _initializeAll once there is
  // one.
  if (webView_) {
    webView_->build();
  } else {
    surface.setWebView(nullptr);
    surface.setLoadingIndicator(&kLoadingIndicator);
  }
}

asio::awaitable<std::string> MainScreen::getBaseDomain() const {
  std::string channel = co_await ChannelService::getChannel();
  // Only the exact text "develop" selects the development host; with nothing stored the channel
  // reads "main" and gives the production host.
  co_return InstallationSettings::current().text(channel == "develop" ? "developmentHost"
                                                                       : "productionHost");
}

void MainScreen::handleBackRequest() {
  if (webView_) webView_->handleBackRequest();
}

asio::awaitable<void> MainScreen::_initializeAll() {
  try {
    // Spawned rather than awaited, so the web view does not wait for push messaging.
    spawn(FirebaseService::initializeApp(FirebaseOptions::fromSettings(InstallationSettings::current())));

    auto runtimeVersion = co_await browserPlatform().runtimeVersion();
    if (!runtimeVersion) co_return;  // no runtime: the indicator stays

    auto environment = co_await browserPlatform().createEnvironment("user_data");
    environment_ = environment;

    std::string host = co_await getBaseDomain();
    host_ = host;
    webView_ = std::make_unique<OstrelWebView>(displayService_, printers_, "https://" + host, environment_);
    build();

    co_await displayService_->initialize("https://" + host + "/external-display");

    // The answer does not matter here; the location handler asks again when it needs to.
    Value permission = {{"permission", "location"}};
    co_await MethodChannel(channel_names::kPermissions).invoke("request", std::move(permission));
  } catch (...) {
    // A failure before the web view exists leaves the indicator showing; a later one, such as in
    // the display setup, leaves the front-end in place.
    debugLog("Initialization error: " + errorText(std::current_exception()));
  }
}

}  // namespace vz::app
