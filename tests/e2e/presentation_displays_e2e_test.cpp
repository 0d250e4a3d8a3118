// The customer display on two monitors: Xorg with the dummy driver lets the test plug a second
// monitor in and out with xrandr, as a shop does with a real cable.
#include "channels/channel_names.hpp"
#include "components/presentation_displays/linux/gtk_presentation_displays.hpp"
#include "engine/async/loop.hpp"
#include "engine/browser.hpp"
#include "engine/channels.hpp"
#include "engine/linux/webkit_browser_platform.hpp"
#include "tests/e2e/gui_harness.hpp"

#include <asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <algorithm>

namespace vz::e2e {
namespace {

Value invoke(const std::string& method, Value arguments = nullptr) {
  return invokeChannel(channel_names::kPresentationDisplays, method, std::move(arguments));
}

Value listDisplay() { return Value::parse(invoke("listDisplay").get<std::string>()); }

// The command blocks the main loop until it ends, so GTK learns of a monitor change only when a
// test runs the loop afterwards. A failed ASSERT leaves just this function; the caller goes on.
void run(const std::string& command) {
  gint status = 0;
  GError* error = nullptr;
  gchar* output = nullptr;
  ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), &output, nullptr, &status, &error))
      << (error != nullptr ? error->message : "");
  g_free(output);
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << command;
}

// Changes the outputs. The dummy driver brings its monitor list up to date (and tells the
// clients) only once some client asks for the list, as a real driver does on its own.
void xrandr(const std::string& arguments) {
  run("xrandr " + arguments);
  run("xrandr --listmonitors");
}

// Looks once without waiting, and the whole line has to match, so it is used as a condition for
// runUntil.
bool logged(const std::string& line) {
  const auto& lines = consoleLines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class PresentationDisplaysE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves out the test body, but TearDown still runs and then meets the members
    // in their default state.
    if (std::getenv("VAVEDEREZO_E2E_TWO_MONITORS") == nullptr) {
      GTEST_SKIP() << "needs Xorg with the dummy driver (with-gui-env --two-monitors)";
    }
    consoleLines();
    // Monitor settings live in the X server and outlast a test, so the second output is switched
    // off first.
    xrandr("--output DUMMY0 --mode 1280x720 --pos 0x0 --output DUMMY1 --off");
    setBrowserPlatform(&platform);
    component = components::GtkPresentationDisplays::registerComponent(gdk_display_get_default());
    // The listener is added only after GTK has seen the reset to one monitor, which keeps that
    // change out of the recorded events.
    ASSERT_TRUE(runUntil([] { return gdk_display_get_n_monitors(gdk_display_get_default()) == 1; }));
    subscription = EventChannel(channel_names::kPresentationDisplayEvents).listen([this](const Value& v) {
      events.push_back(v);
    });
  }
  void TearDown() override {
    subscription.cancel();
    channels().clear();
    component.reset();
    // The platform is a member of this fixture, so the global pointer to it is withdrawn before
    // the fixture is destroyed.
    setBrowserPlatform(nullptr);
  }

  void plugInSecondMonitor() {
    // An output accepts just the modes in its own list, so the mode is added before it is
    // selected.
    xrandr("--addmode DUMMY1 1280x720");
    xrandr("--output DUMMY1 --mode 1280x720 --right-of DUMMY0");
  }

  gtk::WebKitBrowserPlatform platform;
  std::shared_ptr<components::GtkPresentationDisplays> component;
  Subscription subscription;
  std::vector<Value> events;
};

TEST_F(PresentationDisplaysE2eTest, SecondMonitorIsListedAndReportedWhenPluggedIn) {
  EXPECT_EQ(listDisplay().size(), 1u);
  plugInSecondMonitor();
  ASSERT_TRUE(runUntil([&] { return !events.empty(); }));
  // The event carries the number of displays now present. Checking the last one leaves room for
  // intermediate events during the change.
  EXPECT_EQ(events.back(), 2);
  Value displays = listDisplay();
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0]["displayId"], 0);
  EXPECT_EQ(displays[0]["name"], "DUMMY0");
  EXPECT_EQ(displays[1], Value::parse(R"({"displayId":1,"flags":8,"rotation":0,"name":"DUMMY1"})"));
}

TEST_F(PresentationDisplaysE2eTest, PresentationOpensOnTheSecondMonitorAndReceivesTheCart) {
  plugInSecondMonitor();
  // Each check makes a channel call that turns the main loop itself, so loops are nested here.
  ASSERT_TRUE(runUntil([&] { return listDisplay().size() == 2; }));
  EXPECT_EQ(invoke("showPresentation", {{"displayId", 1}, {"url", pageUrl("/customer.html")}}),
            Value(true));
  // Sent before the page has loaded: delivered again once it has.
  EXPECT_EQ(invoke("transferDataToPresentation", "2x Kaffee 5,00"), Value(true));
  ASSERT_TRUE(runUntil([] { return logged("Customer display console: LOG: customer display got 2x Kaffee 5,00"); }));

  const auto* shown = component->windowFor(1);
  ASSERT_NE(shown, nullptr);
  int x = -1, y = -1, width = 0, height = 0;
  // The second monitor begins where the first, 1280 pixels wide, ends. A window that fills it
  // therefore sits at x = 1280, y = 0 and has the monitor's full size.
  ASSERT_TRUE(runUntil([&] {
    gtk_window_get_position(shown->window(), &x, &y);
    gtk_window_get_size(shown->window(), &width, &height);
    return x == 1280 && y == 0 && width == 1280 && height == 720;
  })) << x << "," << y << " " << width << "x" << height;

  // The page has reported the first cart by now, so this covers delivery to a page that is already
  // loaded.
  invoke("transferDataToPresentation", "1x Tee 2,50");
  EXPECT_TRUE(runUntil([] { return logged("Customer display console: LOG: customer display got 1x Tee 2,50"); }));
  // No display has id 7, so the answer is false and not an exception.
  EXPECT_EQ(invoke("showPresentation", {{"displayId", 7}, {"url", pageUrl("/customer.html")}}),
            Value(false));
}

TEST_F(PresentationDisplaysE2eTest, UnpluggingClosesThePresentationAndKeepsTheIdStable) {
  plugInSecondMonitor();
  ASSERT_TRUE(runUntil([&] { return listDisplay().size() == 2; }));
  ASSERT_EQ(invoke("showPresentation", {{"displayId", 1}, {"url", pageUrl("/customer.html")}}),
            Value(true));
  ASSERT_NE(component->windowFor(1), nullptr);
  // Plugging in has left events behind. Without this the wait after unplugging would end at once
  // on an old one.
  events.clear();

  xrandr("--output DUMMY1 --off");
  ASSERT_TRUE(runUntil([&] { return !events.empty(); }));
  EXPECT_EQ(events.back(), 1);
  EXPECT_EQ(component->windowFor(1), nullptr);
  EXPECT_EQ(listDisplay().size(), 1u);

  xrandr("--output DUMMY1 --mode 1280x720 --right-of DUMMY0");
  ASSERT_TRUE(runUntil([&] { return listDisplay().size() == 2; }));
  // The returning output gets its former id 1 and not a new one such as 2, so an id held by a
  // caller still means the same monitor.
  EXPECT_EQ(listDisplay()[1]["displayId"], 1);
}

}  // namespace
}  // namespace vz::e2e
