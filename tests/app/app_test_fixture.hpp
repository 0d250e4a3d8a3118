// The application under test on the real loop: a fake browser, a recording surface, fake native
// components on the channel registry, a preferences file of its own and captured console lines.
#pragma once

#include "app/presentation/restartable_root.hpp"
#include "engine/bridge_dispatcher.hpp"
#include "engine/preferences.hpp"
#include "tests/app/fake_presentation_displays.hpp"
#include "tests/fakes/fake_browser.hpp"
#include "tests/fakes/recording_surface.hpp"
#include "tests/support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vz::testing {

class AppTest : public ::testing::Test {
 protected:
  // The hosts of the installation settings used by every test.
  static constexpr const char* kProductionHost = "shop.example";
  static constexpr const char* kDevelopmentHost = "dev.shop.example";
  static constexpr const char* kPageOrigin = "https://shop.example";

  void SetUp() override;
  void TearDown() override;

  // Runs the loop until `done` or until `limit` passed; false when time ran out.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::steady_clock::duration limit = std::chrono::seconds(5));
  // Runs the loop for a while, for "nothing happens" checks.
  void runFor(std::chrono::steady_clock::duration duration);

  // Shows the UI and waits until the web view's handlers are registered.
  void showApp();
  FakeBrowserView& view();
  FakeBrowserController& page();
  // A bridge call as the page makes it, run to its end.
  BridgeOutcome call(const std::string& name, const std::string& argumentsJson,
                     const std::string& origin = kPageOrigin);

  std::vector<std::string> logLines() const { return log_; }
  const std::filesystem::path& dataDir() const { return dir_.path(); }
  std::filesystem::path preferencesFile() const { return dir_ / "preferences.json"; }
  // Replaces the store, as a restart of the application would.
  void reopenPreferences();

  FakeBrowserPlatform browser_;
  RecordingSurface surface_;
  FakePresentationDisplays displays_;
  std::unique_ptr<Preferences> preferences_;
  std::unique_ptr<app::RestartableRoot> root_;
  std::vector<std::string> log_;
  std::vector<std::string> unhandled_;          // texts that reached the error hook
  std::vector<std::string> componentCalls_;     // "channel/method" of the stub components, in order

 private:
  ScratchDir dir_{"vz-app"};
};

}  // namespace vz::testing
