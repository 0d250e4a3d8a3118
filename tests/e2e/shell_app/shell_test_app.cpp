// A stand-in application module for testing and measuring the host program before the real
// module is there: it does what the shell's start-up needs from a module (window setup, the
// loading indicator until the page has loaded, the bridge console in a browser view, the customer
// display on secondary monitors, console lines on the debug console) and nothing else.
#include "engine/async/spawn.hpp"
#include "engine/browser.hpp"
#include "engine/channels.hpp"
#include "engine/debug_log.hpp"
#include "engine/module.hpp"
#include "engine/settings.hpp"
#include "engine/url.hpp"
#include "engine/view.hpp"

#include <array>
#include <memory>

namespace {

using vz::Value;

constexpr vz::Color kBackground = vz::Color::fromHex(0x1F2937);
// Has static storage, so its address stays valid for as long as the surface may use it.
constexpr vz::LoadingIndicator kIndicator{50, vz::Color::fromHex(0x3A6D7A)};

// State that has to outlive the start-up coroutine. Members are destroyed in reverse order, so the
// view goes before the environment it was created with.
struct Shell {
  std::shared_ptr<vz::BrowserEnvironment> environment;
  std::unique_ptr<vz::BrowserView> view;
  std::shared_ptr<vz::BrowserController> controller;
  vz::Subscription displayChanges;
  std::string displayUrl;
};

Shell& shell() {
  static Shell instance;
  return instance;
}

// Each call is awaited before the next, which fixes the order: limits, size and position are
// requested before the window is shown, and maximizeOrRestore follows last.
asio::awaitable<void> setUpWindow() {
  vz::MethodChannel window("vavederezo/window_shell");
  Value minimum = Value::object();
  minimum["width"] = 600;
  minimum["height"] = 450;
  Value size = Value::object();
  size["width"] = 1280;
  size["height"] = 720;
  co_await window.invoke("setMinimumSize", minimum);
  co_await window.invoke("setSize", size);
  co_await window.invoke("center");
  co_await window.invoke("show");
  co_await window.invoke("maximizeOrRestore");
}

// Reads the current list on each run and asks for a page on every display but the main one, which
// has id 0. displayUrl must be set before this runs.
asio::awaitable<void> showOnSecondary() {
  vz::MethodChannel displays("presentation_displays_plugin");
  Value listed = Value::parse((co_await displays.invoke("listDisplay")).get<std::string>());
  for (const auto& display : listed) {
    if (display["displayId"] == 0) continue;
    Value request = Value::object();
    request["displayId"] = display["displayId"];
    request["url"] = shell().displayUrl;
    co_await displays.invoke("showPresentation", request);
  }
}

vz::NavigationDecision allowedSchemesOnly(const std::optional<std::string>& url) {
  static constexpr std::array kSchemes = {"http", "https", "file", "chrome", "data", "javascript",
                                          "about"};
  if (!url) return vz::NavigationDecision::allow;
  auto parsed = vz::Url::parse(*url);
  for (const char* scheme : kSchemes) {
    if (parsed && parsed->scheme == scheme) return vz::NavigationDecision::allow;
  }
  return vz::NavigationDecision::cancel;
}

// Both handlers are coroutines without captures, so they depend on nothing that ends with this
// function.
void registerHandlers(vz::BrowserController& controller) {
  controller.addJavaScriptHandler("display_list", [](Value) -> asio::awaitable<Value> {
    Value listed = Value::parse(
        (co_await vz::MethodChannel("presentation_displays_plugin").invoke("listDisplay")).get<std::string>());
    // The page expects other key names than the channel uses: displayId becomes id and flags
    // becomes flag. An entry with displayId 1 and flags 8 is sent as id 1 and flag 8.
    Value reply = Value::object();
    reply["status"] = 200;
    reply["displays"] = Value::array();
    for (const auto& d : listed) {
      Value entry = Value::object();
      entry["name"] = d["name"];
      entry["id"] = d["displayId"];
      entry["rotation"] = d["rotation"];
      entry["flag"] = d["flags"];
      reply["displays"].push_back(std::move(entry));
    }
    co_return reply;
  });
  controller.addJavaScriptHandler("cart_items", [](Value arguments) -> asio::awaitable<Value> {
    // The page has to pass at least one argument, since at(0) fails on an empty list. It is turned
    // into text because the channel transfers the cart as a string.
    co_await vz::MethodChannel("presentation_displays_plugin")
        .invoke("transferDataToPresentation", vz::textForm(arguments.at(0)));
    Value reply = Value::object();
    reply["status"] = 200;
    co_return reply;
  });
}

asio::awaitable<void> start() {
  auto version = co_await vz::browserPlatform().runtimeVersion();
  // Without a browser runtime no view is created. The loading indicator then stays, because only
  // the progress callback takes it away.
  if (!version) co_return;
  vz::debugLog("Browser runtime " + *version);
  shell().environment = co_await vz::browserPlatform().createEnvironment("user_data");
  std::string host = vz::InstallationSettings::current().text("productionHost");
  std::string address = "https://" + host;
  std::string trusted = vz::originOf(address).value_or(vz::Origin{}).text();

  vz::BrowserSettings settings;
  settings.applicationNameForUserAgent = "vavederezo/app";
  vz::BrowserCallbacks callbacks;
  // The trusted origin is captured by value: the callbacks run long after the locals of this
  // coroutine are gone. The call policy is set before the handlers are registered.
  callbacks.onCreated = [trusted](std::shared_ptr<vz::BrowserController> controller) {
    shell().controller = controller;
    controller->setCallPolicy([trusted](const std::string& origin) { return origin == trusted; });
    registerHandlers(*controller);
  };
  callbacks.onProgressChanged = [](int progress) {
    // Progress 99 still shows the indicator and 100 hides it. A later load that starts below 100
    // brings it back.
    vz::mainSurface().setLoadingIndicator(progress < 100 ? &kIndicator : nullptr);
  };
  callbacks.onConsoleMessage = [](const vz::ConsoleMessage& m) {
    vz::debugLog("WebView console: " + m.level + ": " + m.text);
  };
  callbacks.onHttpError = [](const std::string& request, const std::string& response) {
    vz::debugLog("WebView error: " + request + ", " + response);
  };
  callbacks.onNavigation = &allowedSchemesOnly;
  callbacks.onPermissionRequest = [trusted](const vz::PermissionRequest& request) {
    return vz::PermissionResponse{request.origin == trusted, request.resources};
  };
  shell().view = vz::browserPlatform().createView(shell().environment, address, settings, callbacks);
  // The surface gets a plain pointer, while shell() keeps ownership of the view.
  vz::mainSurface().setWebView(shell().view.get());

  // Set before listening starts, because showOnSecondary reads it.
  shell().displayUrl = address + "/external-display";
  // The event's value is ignored, since the list is read anew. The subscription is kept in shell()
  // so that it does not end with this coroutine.
  shell().displayChanges = vz::EventChannel("presentation_displays_plugin_events").listen([](const Value&) {
    vz::spawn(showOnSecondary());
  });
  // Displays connected before the listener existed cause no event, so they are served once here.
  co_await showOnSecondary();
}

}  // namespace

// C linkage and default visibility keep the symbol findable under its plain name. The function
// just queues work and returns; window set-up and browser start are separate tasks that do not
// wait for each other.
extern "C" __attribute__((visibility("default"))) void vavederezo_app_main(int, const char* const*) {
  vz::mainSurface().setBackground(kBackground);
  vz::mainSurface().setLoadingIndicator(&kIndicator);
  vz::onFirstFrame([] { vz::spawn(setUpWindow()); });
  vz::spawn(start());
}
