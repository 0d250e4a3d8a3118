/*
 * Follows the main screen from its first display to a running web view: the stored channel picks
 * the host, the browser environment and view are created, the customer display starts, and the
 * location permission is asked last. Tests prepare the fakes before showing the app and then run
 * the loop until an effect appears, because the start goes on in tasks.
 */
#include "app/services/channel_service.hpp"
#include "tests/app/app_test_fixture.hpp"
#include "tests/engine/loop_helpers.hpp"

namespace vz::testing {
namespace {

class MainScreenTest : public AppTest {
 protected:
  // Valid only while root_ holds a shown screen, so not after root_.reset().
  app::MainScreen& screen() { return *root_->mainScreen(); }
};

struct HostCase {
  std::optional<std::string> storedChannel;
  const char* address;
};

// Only the exact text "develop" selects the other host. A capital letter, a leading blank or an
// empty text falls back to the main one, as does no stored value.
TEST_F(MainScreenTest, TheStoredChannelChoosesTheHost) {
  const HostCase cases[] = {
      {std::nullopt, "https://shop.example"},
      {std::string("main"), "https://shop.example"},
      {std::string("develop"), "https://dev.shop.example"},
      {std::string("Develop"), "https://shop.example"},
      {std::string(" develop"), "https://shop.example"},
      {std::string(""), "https://shop.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storedChannel.value_or("(none)"));
    if (c.storedChannel) runTask(app::ChannelService::setChannel(*c.storedChannel));
    showApp();
    EXPECT_EQ(view().initialUrl, c.address);
    EXPECT_EQ(screen().host(), std::string(c.address).substr(8));
    // Drops the screen and the stored value so that the next case starts afresh.
    root_.reset();
    runTask(preferences_->remove("channel"));
  }
}

TEST_F(MainScreenTest, StartsTheCustomerDisplayThenAsksForLocation) {
  displays_.listAnswer = R"([{"displayId":0},{"displayId":1}])";
  showApp();
  // The permission request ends the wait, so a display already recorded at this point proves the
  // order.
  ASSERT_TRUE(runUntil([&] { return !componentCalls_.empty(); }));
  ASSERT_EQ(displays_.shown.size(), 1u) << "the display was not started before the permission request";
  EXPECT_EQ(displays_.shown[0], (Value{{"displayId", 1}, {"url", "https://shop.example/external-display"}}));
  EXPECT_EQ(componentCalls_, std::vector<std::string>{R"(permissions/request {"permission":"location"})"});
  EXPECT_EQ(browser_.environmentFolders, std::vector<std::string>{"user_data"});
  EXPECT_EQ(screen().environment()->userDataFolder(), "user_data");
}

TEST_F(MainScreenTest, WithoutABrowserRuntimeOnlyTheIndicatorShows) {
  browser_.runtime = std::nullopt;
  root_ = std::make_unique<app::RestartableRoot>();
  root_->show();
  // No view will appear to wait for, so the loop runs for a fixed time instead.
  runFor(std::chrono::milliseconds(50));
  EXPECT_EQ(surface_.background, Color::fromHex(0x1F2937));
  EXPECT_EQ(surface_.loadingIndicator, (LoadingIndicator{50, Color::fromHex(0x3A6D7A)}));
  EXPECT_EQ(surface_.webView, nullptr);
  EXPECT_TRUE(browser_.createdViewUrls.empty());
  EXPECT_TRUE(browser_.environmentFolders.empty());
  EXPECT_TRUE(componentCalls_.empty());
  // gtest evaluates the streamed text only when the check fails, so front() is not called on an
  // empty log.
  EXPECT_TRUE(log_.empty()) << log_.front();
}

TEST_F(MainScreenTest, AFailingDisplayStartIsLoggedAndLeavesTheWebViewOnScreen) {
  displays_.listAnswer = "not json";
  showApp();
  ASSERT_TRUE(runUntil([&] {
    return std::any_of(log_.begin(), log_.end(),
                       [](const std::string& l) { return l.rfind("Initialization error: ", 0) == 0; });
  }));
  auto line = *std::find_if(log_.begin(), log_.end(),
                            [](const std::string& l) { return l.rfind("Initialization error: ", 0) == 0; });
  EXPECT_EQ(line.rfind("Initialization error: FormatException: ", 0), 0u) << line;
  EXPECT_EQ(surface_.webView, &view());
  // Gives a wrongly sent permission request time to show up.
  runFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(componentCalls_.empty()) << "the location permission was asked after a failure";
}

TEST_F(MainScreenTest, ARestartShowsTheIndicatorAgainUntilTheHostIsKnown) {
  showApp();
  view().callbacks.onProgressChanged(100);
  EXPECT_FALSE(surface_.loadingIndicator.has_value());
  // The second view is requested but not completed, which holds the restarted screen in its
  // loading state. Progress 100 hid the indicator before, so seeing it here means it came back.
  browser_.autoCreate = false;
  root_->restart();
  ASSERT_TRUE(runUntil([&] { return browser_.createdViewUrls.size() == 2; }));
  EXPECT_TRUE(surface_.loadingIndicator.has_value());
}

}  // namespace
}  // namespace vz::testing
