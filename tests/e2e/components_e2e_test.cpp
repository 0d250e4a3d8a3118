// The native components and the main window's surface on a real GTK display: the module's view of
// them is the platform channels (and the surface), so that is what the tests drive.
#include "channels/channel_names.hpp"
#include "components/fullscreen_window/linux/gtk_fullscreen_window.hpp"
#include "components/permissions/linux/desktop_permissions.hpp"
#include "components/presentation_displays/linux/gtk_presentation_displays.hpp"
#include "components/window_shell/linux/gtk_window_shell.hpp"
#include "engine/async/loop.hpp"
#include "engine/channels.hpp"
#include "engine/linux/gtk_surface.hpp"
#include "engine/view.hpp"
#include "tests/e2e/gui_harness.hpp"

#include <asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace vz::e2e {
namespace {

// The window is created but not shown here, so a test picks its own moment to map it, through the
// "show" call or gtk_widget_show.
class ComponentsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindowShell::registerComponent(window);
    GtkFullScreenWindow::registerComponent(window);
    DesktopPermissions::registerComponent();
  }
  void TearDown() override {
    // The channels are emptied while the window still exists, because two of the components were
    // registered with this pointer.
    channels().clear();
    gtk_widget_destroy(GTK_WIDGET(window));
  }
  using GtkWindowShell = components::GtkWindowShell;
  using GtkFullScreenWindow = components::GtkFullScreenWindow;
  using DesktopPermissions = components::DesktopPermissions;

  GtkWindow* window = nullptr;
};

TEST_F(ComponentsE2eTest, WindowSetupSizesCentresAndShowsTheWindow) {
  const char* shell = channel_names::kWindowShell;
  invokeChannel(shell, "setMinimumSize", {{"width", 600}, {"height", 450}});
  invokeChannel(shell, "setSize", {{"width", 1280}, {"height", 720}});
  invokeChannel(shell, "center");
  invokeChannel(shell, "show");
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  int width = 0, height = 0, x = 0, y = 0;
  // The window system applies a size request later, so the test asks again until it fits. The
  // lambda writes to the outer variables, which lets the failure message print the last size seen.
  ASSERT_TRUE(runUntil([&] {
    gtk_window_get_size(window, &width, &height);
    return width == 1280 && height == 720;
  })) << width << "x" << height;
  // The test screen is 1920 x 1080 without a window manager: the work area is the whole screen.
  ASSERT_TRUE(runUntil([&] {
    // Centred means half of the space left over on each axis: (1920 - 1280) / 2 = 320 and (1080 -
    // 720) / 2 = 180.
    gtk_window_get_position(window, &x, &y);
    return x == 320 && y == 180;
  })) << x << "," << y;
  EXPECT_EQ(invokeChannel(shell, "isMaximized"), Value(false));
}

TEST_F(ComponentsE2eTest, BadOrUnknownWindowCallsFailWithTheirReason) {
  // EXPECT_THROW checks just the type, so the inner catch compares the text and then throws again.
  // Without the second throw the outer macro would see no exception and fail.
  EXPECT_THROW(
      {
        try {
          invokeChannel(channel_names::kWindowShell, "setSize", {{"width", "wide"}, {"height", 720}});
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(),
                       "PlatformException(bad_arguments, setSize needs \"width\" as a number, null, null)");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_THROW(
      {
        try {
          // The channel exists but has no such method, which gives a different error from a bad
          // argument: the text names both the method and the channel.
          invokeChannel(channel_names::kWindowShell, "minimize");
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(),
                       "MissingImplementation(No implementation found for method minimize on "
                       "channel vavederezo/window_shell)");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_THROW(invokeChannel(channel_names::kFullScreenWindow, "setFullScreen", {{"fullScreen", "yes"}}),
               std::runtime_error);
}

TEST_F(ComponentsE2eTest, FullScreenStateIsReported) {
  EXPECT_EQ(invokeChannel(channel_names::kFullScreenWindow, "isFullScreen"), Value(false));
  // Leaving full screen while the window is not in it is no error, and the answer is an empty
  // Value.
  EXPECT_EQ(invokeChannel(channel_names::kFullScreenWindow, "setFullScreen", {{"fullScreen", false}}), Value());
}

TEST_F(ComponentsE2eTest, LocationPermissionIsGranted) {
  EXPECT_EQ(invokeChannel(channel_names::kPermissions, "request", {{"permission", "location"}}),
            Value("granted"));
}

TEST_F(ComponentsE2eTest, LoadingIndicatorAnimatesOnlyWhileShown) {
  gtk::GtkSurface surface(window);
  surface.setBackground(Color::fromHex(0x1F2937));
  gtk_widget_show(GTK_WIDGET(window));
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  LoadingIndicator indicator{50, Color::fromHex(0x3A6D7A)};
  surface.setLoadingIndicator(&indicator);
  // No main loop iteration lies between the call and this check, so the state has to change inside
  // setLoadingIndicator itself.
  EXPECT_TRUE(surface.isIndicatorAnimating());
  EXPECT_TRUE(waitForConsoleLine("trace: loading indicator shown"));
  surface.setLoadingIndicator(nullptr);
  EXPECT_FALSE(surface.isIndicatorAnimating());
  EXPECT_TRUE(waitForConsoleLine("trace: loading indicator hidden"));
}

TEST_F(ComponentsE2eTest, LoadingIndicatorRestsAfterItsTimeAndMovesAgainWhenTheWindowIsTouched) {
  using namespace std::chrono_literals;
  gtk::GtkSurface surface(window);
  // The limit is shorter than one wave: 300 ms run out in the middle of the first one, so the test
  // can tell finishing the wave from stopping at once.
  surface.setIndicatorMovesFor(300ms);
  gtk_widget_show(GTK_WIDGET(window));
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  LoadingIndicator indicator{50, Color::fromHex(0x3A6D7A)};
  const auto shown = std::chrono::steady_clock::now();
  surface.setLoadingIndicator(&indicator);
  EXPECT_TRUE(surface.isIndicatorAnimating());
  // It ends its wave (1.2 s) before it rests.
  ASSERT_TRUE(runUntil([&] { return !surface.isIndicatorAnimating(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - shown, 1200ms);
  EXPECT_TRUE(waitForConsoleLine("trace: loading indicator at rest"));

  // The pointer moves over the window (the page would get it too).
  GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
  // gdk_event_free drops a reference to the event's window, so the event has to own one. Without
  // g_object_ref the widget's own reference would be given away.
  motion->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  motion->motion.send_event = TRUE;
  motion->motion.x = 10;
  motion->motion.y = 10;
  // A hand-made event has no device, and GTK expects pointer events to carry one, so the seat's
  // pointer is filled in.
  gdk_event_set_device(motion, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  // The event is handled within this call, not queued, so the state can be checked next without
  // running the loop.
  gtk_main_do_event(motion);
  gdk_event_free(motion);
  EXPECT_TRUE(surface.isIndicatorAnimating());
  EXPECT_TRUE(waitForConsoleLine("trace: loading indicator moving"));
  // It comes to rest a second time: the pointer has started a new limited run, not switched the
  // limit off.
  ASSERT_TRUE(runUntil([&] { return !surface.isIndicatorAnimating(); }));

  // Hidden and shown again, it moves again on its own.
  surface.setLoadingIndicator(nullptr);
  surface.setLoadingIndicator(&indicator);
  EXPECT_TRUE(surface.isIndicatorAnimating());
}

TEST_F(ComponentsE2eTest, FirstFrameCallbackRunsBeforeAndAfterTheWindowIsShown) {
  gtk::GtkSurface surface(window);
  surface.install();
  bool hiddenFrame = false;
  // The window is still hidden at this point and the callback has to run all the same, otherwise
  // start-up work that shows the window from it would never begin.
  onFirstFrame([&] { hiddenFrame = true; });
  EXPECT_TRUE(runUntil([&] { return hiddenFrame; }));
  gtk_widget_show(GTK_WIDGET(window));
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  bool shownFrame = false;
  onFirstFrame([&] { shownFrame = true; });
  EXPECT_TRUE(runUntil([&] { return shownFrame; }));
  // The surface is a local variable, so the engine's global hooks are reset before it is
  // destroyed. A later test would otherwise reach a dead object through them.
  setMainSurface(nullptr);
  setFirstFrameScheduler(nullptr);
}

TEST_F(ComponentsE2eTest, SingleScreenListsOnlyTheMainDisplay) {
  if (std::getenv("VAVEDEREZO_E2E_TWO_MONITORS") != nullptr) GTEST_SKIP();
  components::GtkPresentationDisplays::registerComponent(gdk_display_get_default());
  // listDisplay answers with JSON text inside a string Value, so it is parsed before it can be
  // indexed.
  Value listed = Value::parse(
      invokeChannel(channel_names::kPresentationDisplays, "listDisplay").get<std::string>());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["displayId"], 0);
  EXPECT_EQ(listed[0]["flags"], 0);
  EXPECT_EQ(listed[0]["rotation"], 0);
  EXPECT_TRUE(listed[0]["name"].is_string());
  // The only display has id 0, so id 1 is unknown. That is reported as false, not as a failure.
  EXPECT_EQ(invokeChannel(channel_names::kPresentationDisplays, "showPresentation",
                   {{"displayId", 1}, {"url", pageUrl("/customer.html")}}),
            Value(false));
}

}  // namespace
}  // namespace vz::e2e
