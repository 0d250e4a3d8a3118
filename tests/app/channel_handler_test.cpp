#include "tests/app/app_test_fixture.hpp"

namespace vz::testing {
namespace {

class ChannelHandlerTest : public AppTest {};

struct ChannelCase {
  const char* channel;
  const char* expectedAddress;
};

TEST_F(ChannelHandlerTest, StoresTheChannelAndRestartsOnItsHost) {
  const ChannelCase cases[] = {
      {"develop", "https://dev.shop.example"},
      {"main", "https://shop.example"},
      {"Develop", "https://shop.example"},
      {"", "https://shop.example"},
      {"beta", "https://shop.example"},
  };
  showApp();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    auto viewsBefore = browser_.createdViewUrls.size();
    // The page calls from wherever it was loaded.
    auto outcome = call("channel", Value::array({c.channel}).dump(), view().initialUrl);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.json, R"({"status":200})");
    EXPECT_EQ(preferences_->getString("channel"), c.channel);
    ASSERT_TRUE(runUntil([&] {
      auto* v = browser_.currentView();
      return browser_.createdViewUrls.size() > viewsBefore && v != nullptr && v->isCreated();
    }));
    EXPECT_EQ(view().initialUrl, c.expectedAddress);
    EXPECT_EQ(browser_.liveViews().size(), 1u) << "the old web view outlived the restart";
  }
}

TEST_F(ChannelHandlerTest, ARestartStartsTheCustomerDisplayOnTheNewHost) {
  displays_.listAnswer = R"([{"displayId":0},{"displayId":1}])";
  showApp();
  ASSERT_TRUE(runUntil([&] { return displays_.shown.size() == 1; }));
  EXPECT_EQ(displays_.activeListeners(), 1);

  auto outcome = call("channel", R"(["develop"])");
  ASSERT_TRUE(outcome.ok);
  ASSERT_TRUE(runUntil([&] { return displays_.shown.size() == 2; }));
  EXPECT_EQ(displays_.shown[1], (Value{{"displayId", 1}, {"url", "https://dev.shop.example/external-display"}}));
  // The discarded screen's service no longer follows display changes.
  EXPECT_EQ(displays_.activeListeners(), 1);
}

TEST_F(ChannelHandlerTest, WithoutATextArgumentTheCallFailsAndNothingChanges) {
  showApp();
  for (const char* arguments : {"[]", "[42]", "[null]", R"([{"channel":"develop"}])"}) {
    SCOPED_TRACE(arguments);
    auto outcome = call("channel", arguments);
    EXPECT_FALSE(outcome.ok);
  }
  runFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(preferences_->getString("channel").has_value());
  EXPECT_EQ(browser_.createdViewUrls.size(), 1u) << "the UI restarted";
}

}  // namespace
}  // namespace vz::testing
