/*
 * Tests the display service directly, without the page. Initializing stores the address, shows it
 * on the secondary displays and subscribes to display changes, and each change makes the service
 * read the list again. Displays are handled one after another, and the display with id 0 is left
 * out.
 */
#include "app/services/display_service.hpp"
#include "tests/app/app_test_fixture.hpp"
#include "tests/engine/loop_helpers.hpp"

namespace vz::testing {
namespace {

class DisplayServiceTest : public AppTest {
 protected:
  std::shared_ptr<app::DisplayService> service_ =
      app::DisplayService::create(std::make_shared<DisplayManager>());
};

TEST_F(DisplayServiceTest, ASingleScreenShowsNothing) {
  runTask(service_->initialize("https://shop.example/external-display"));
  EXPECT_TRUE(displays_.shown.empty());
  EXPECT_EQ(service_->url(), "https://shop.example/external-display");
}

TEST_F(DisplayServiceTest, PluggingInAScreenShowsTheCurrentAddress) {
  runTask(service_->initialize("https://shop.example/external-display"));
  displays_.listAnswer = R"([{"displayId":0},{"displayId":4,"name":"Customer"}])";
  displays_.fireChange();
  ASSERT_TRUE(runUntil([&] { return displays_.shown.size() == 1; }));
  EXPECT_EQ(displays_.shown[0], (Value{{"displayId", 4}, {"url", "https://shop.example/external-display"}}));
}

TEST_F(DisplayServiceTest, AFailingDisplayStopsTheRound) {
  // Display 0 stands second here, so it is skipped by its id and not by its place. Display 1 is
  // shown, 0 is passed over, 2 fails, and 3 is never reached, which leaves one entry.
  displays_.listAnswer = R"([{"displayId":1},{"displayId":0},{"displayId":2},{"displayId":3}])";
  displays_.failShowFor = 2;
  EXPECT_ANY_THROW(runTask(service_->showOnSecondary("https://shop.example/x")));
  ASSERT_EQ(displays_.shown.size(), 1u);
  EXPECT_EQ(displays_.shown[0]["displayId"], 1);
}

TEST_F(DisplayServiceTest, ASecondInitializeReplacesTheSubscriptionAndDisposeEndsIt) {
  runTask(service_->initialize("https://a.example/external-display"));
  runTask(service_->initialize("https://b.example/external-display"));
  EXPECT_EQ(displays_.activeListeners(), 1);
  service_->dispose();
  EXPECT_EQ(displays_.activeListeners(), 0);
  displays_.listAnswer = R"([{"displayId":0},{"displayId":1}])";
  displays_.fireChange();
  // Nothing is expected to happen, so there is no condition to wait for; the loop runs 20 ms to
  // let a wrong reaction appear.
  runFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(displays_.shown.empty());
}

TEST_F(DisplayServiceTest, AMalformedListReachesTheCallerOfInitialize) {
  displays_.listAnswer = "[{\"displayId\": \"one\"}]";
  EXPECT_ANY_THROW(runTask(service_->initialize("https://shop.example/external-display")));
}

}  // namespace
}  // namespace vz::testing
