#include "tests/app/app_test_fixture.hpp"

#include "app/services/kiosk_mode_service.hpp"
#include "app/services/trusted_origins.hpp"
#include "engine/async/spawn.hpp"
#include "engine/debug_log.hpp"
#include "engine/settings.hpp"
#include "engine/view.hpp"
#include "tests/engine/loop_helpers.hpp"

#include <asio/steady_timer.hpp>

#include <unistd.h>

namespace vz::testing {

void AppTest::SetUp() {
  preferences_ = std::make_unique<Preferences>(preferencesFile());
  Preferences::overrideInstance(preferences_.get());

  InstallationSettings::setCurrent(InstallationSettings(
      Value{{"productionHost", kProductionHost}, {"developmentHost", kDevelopmentHost}}));
  setBrowserPlatform(&browser_);
  setMainSurface(&surface_);
  setDebugLogSink([this](std::string_view line) { log_.emplace_back(line); });
  setErrorHook([this](std::exception_ptr error) { unhandled_.push_back(errorText(error)); });
  app::KioskModeService::resetForTests();
  app::TrustedOrigins::instance().clearForTests();

  channels().clear();
  displays_.install();
  channels().setMethodHandler("vavederezo/permissions",
                              [this](const std::string& method, const Value& arguments) -> asio::awaitable<Value> {
    componentCalls_.push_back("permissions/" + method + " " + arguments.dump());
    co_return "granted";
  });
}

void AppTest::TearDown() {
  root_.reset();
  // Let what the discarded UI still had queued run out against the fakes of this test.
  loop().restart();
  loop().poll();
  channels().clear();
  setBrowserPlatform(nullptr);
  setMainSurface(nullptr);
  setDebugLogSink({});
  setErrorHook({});
  Preferences::overrideInstance(nullptr);
  preferences_.reset();
}

bool AppTest::runUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
  auto state = std::make_shared<int>(0);  // 1: time ran out, 2: the guard's handler has run
  asio::steady_timer guard(loop(), limit);
  guard.async_wait([state](const std::error_code& ec) {
    if (!ec) *state = 1;
    else *state = 2;
  });
  runLoopUntil([&] { return done() || *state == 1; });
  bool finished = done();
  guard.cancel();
  return finished;
}

void AppTest::runFor(std::chrono::steady_clock::duration duration) {
  auto deadline = std::chrono::steady_clock::now() + duration;
  runUntil([deadline] { return std::chrono::steady_clock::now() >= deadline; }, duration);
}

void AppTest::showApp() {
  root_ = std::make_unique<app::RestartableRoot>();
  root_->show();
  ASSERT_TRUE(runUntil([this] {
    auto* v = browser_.currentView();
    return v != nullptr && v->isCreated() && v->controller->hasHandler("device_identifier");
  })) << "the web view never registered its handlers";
}

FakeBrowserView& AppTest::view() {
  auto* v = browser_.currentView();
  if (v == nullptr) throw std::logic_error("no browser view");
  return *v;
}

FakeBrowserController& AppTest::page() { return *view().controller; }

BridgeOutcome AppTest::call(const std::string& name, const std::string& argumentsJson,
                            const std::string& origin) {
  auto controller = view().controller;
  return runTask(controller->call(name, argumentsJson, origin));
}

void AppTest::reopenPreferences() {
  auto reopened = std::make_unique<Preferences>(preferencesFile());
  Preferences::overrideInstance(reopened.get());
  preferences_ = std::move(reopened);
}

}  // namespace vz::testing
