/*
 * Runs the real application entry against fake components and checks the window set-up, the first
 * screen and the paths by which errors reach the log. startApplication() only begins the work, so
 * tests run the loop until the window calls, the view or the log lines are there. Failures are
 * thrown from a task, a posted handler, a bus listener and a channel callback, and each has to end
 * as a log entry while the bridge goes on answering.
 */
#include "app/main.hpp"
#include "app/presentation/restartable_root.hpp"
#include "app/services/error_service.hpp"
#include "app/services/firebase_service.hpp"
#include "channels/channel_names.hpp"
#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "engine/channels.hpp"
#include "tests/app/app_test_fixture.hpp"
#include "zvt/zvt_event_bus.hpp"

#include <asio/post.hpp>

#include <algorithm>
#include <stdexcept>

namespace vz::testing {
namespace {

class StartUpTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    channels().setMethodHandler("vavederezo/window_shell",
                                [this](const std::string& method, const Value& arguments) -> asio::awaitable<Value> {
      windowCalls_.push_back(arguments.is_null() ? method : method + " " + arguments.dump());
      // This method is a question and needs a bool; the others are commands and answer null.
      if (method == "isMaximized") co_return false;
      co_return nullptr;
    });
  }
  // The application stops first, while the fakes it uses are still in place.
  void TearDown() override {
    app::stopApplication();
    AppTest::TearDown();
  }
  std::vector<std::string> windowCalls_;
};

TEST_F(StartUpTest, SetsUpTheWindowAndShowsTheMainScreen) {
  // The counter is static and may already have been raised by earlier tests, so only the growth by
  // 2 is checked.
  int firebaseBefore = app::FirebaseService::initializationRequests();
  app::startApplication();
  ASSERT_TRUE(runUntil([&] {
    // The null check has to come before isCreated(), since there is no current view early in the
    // start.
    return windowCalls_.size() == 6 && browser_.currentView() != nullptr && browser_.currentView()->isCreated();
  }));
  // Compares the whole list, so the order counts: the window gets its size and position before it
  // is shown.
  EXPECT_EQ(windowCalls_, (std::vector<std::string>{
                              R"(setMinimumSize {"width":600,"height":450})",
                              R"(setSize {"width":1280,"height":720})",
                              "center",
                              "show",
                              "isMaximized",
                              "maximizeOrRestore",
                          }));
  ASSERT_NE(app::applicationRoot(), nullptr);
  EXPECT_EQ(view().initialUrl, "https://shop.example");
  // One push-messaging start from the entry and one from the main screen.
  ASSERT_TRUE(runUntil([&] { return app::FirebaseService::initializationRequests() == firebaseBefore + 2; }));
}

TEST_F(StartUpTest, FrameworkErrorsAreWrittenWithTheirText) {
  app::startApplication();
  ASSERT_TRUE(runUntil([&] { return app::applicationRoot() != nullptr; }));
  reportFrameworkError(std::make_exception_ptr(std::runtime_error("layout overflow")));
  EXPECT_EQ(log_.back(), "Error: layout overflow");
}

TEST_F(StartUpTest, ErrorsEscapingATaskAreWrittenAsTraceAndUnexpectedError) {
  app::startApplication();
  // The co_return is never reached, but it makes the lambda a coroutine. Without it the exception
  // would leave the call at once, before spawn() received a task.
  spawn([]() -> asio::awaitable<void> {
    throw std::out_of_range("index 3 of 2");
    co_return;
  }());
  ASSERT_TRUE(runUntil([&] { return log_.size() >= 2 && log_.back().rfind("Unexpected", 0) == 0; }));
  // The trace is written just before the summary line. The wait above made sure of two entries, so
  // the index cannot wrap below zero.
  EXPECT_EQ(log_[log_.size() - 2], "std::out_of_range: index 3 of 2");
  EXPECT_EQ(log_.back(), "Unexpected error occurred. std::out_of_range: index 3 of 2");
}

TEST_F(StartUpTest, FailuresOnTheLoopAreReportedAndTheShellKeepsAnswering) {
  app::startApplication();
  ASSERT_TRUE(runUntil([&] {
    auto* v = browser_.currentView();
    return v != nullptr && v->isCreated() && v->controller->hasHandler("device_identifier");
  }));
  auto& bus = zvt::ZvtEventBus::instance();
  const auto listener = bus.listen([](const zvt::ZvtCommandEvent&) { throw std::runtime_error("listener failed"); });
  Subscription displays = EventChannel(channel_names::kPresentationDisplayEvents)
                              .listen([](const Value&) { throw std::runtime_error("channel callback failed"); });
  // An exception from a posted handler leaves asio's run(), so the loop goes on only if something
  // catches it and runs the loop again.
  asio::post(loop(), [] { throw std::runtime_error("posted handler failed"); });
  bus.emit(zvt::ZvtCommandEvent{0x0601});
  displays_.fireChange();

  // Searches the whole log, because the three reports may come in any order.
  const auto reported = [this](const std::string& text) {
    return std::find(log_.begin(), log_.end(), "Unexpected error occurred. std::runtime_error: " + text) != log_.end();
  };
  EXPECT_TRUE(runUntil([&] {
    return reported("listener failed") && reported("posted handler failed") && reported("channel callback failed");
  }));
  auto outcome = call("device_identifier", "[]");
  EXPECT_TRUE(outcome.ok);
  EXPECT_NE(outcome.json.find(R"("status":200)"), std::string::npos) << outcome.json;
  // The bus is shared by the whole process, so this throwing listener would otherwise stay for
  // later tests.
  bus.cancel(listener);
  displays.cancel();
}

TEST(ErrorService, TheTraceTextNamesTheTypeAndTheText) {
  EXPECT_EQ(app::ErrorService::stackTraceOf(std::make_exception_ptr(std::logic_error("bad state"))),
            "std::logic_error: bad state");
  // An int is no std::exception and has no text to show, so a fixed text stands in.
  EXPECT_EQ(app::ErrorService::stackTraceOf(std::make_exception_ptr(42)), "Unknown error");
}

}  // namespace
}  // namespace vz::testing
