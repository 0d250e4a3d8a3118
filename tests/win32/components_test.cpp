// The Windows components as the module calls them through their channels, on a window of the
// test's own.
#include "components/presentation_displays/win32/win32_presentation_displays.hpp"
#include "components/window_shell/win32/win32_window_shell.hpp"
#include "engine/async/loop.hpp"
#include "engine/channels.hpp"
#include "engine/win32/component_registrar.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

namespace {

// Drives the Windows components through their method channels and checks both the replies and the
// state of a real window. call() starts one invocation on the engine's loop, runs the loop until
// the completion handler has stored a reply, then rethrows the component's error or returns the
// value. Each test first registers one component with the fixture's child window and its
// delegates_, because the channel has to be registered before call() can reach it by name. The
// tests share no window: the fixture makes a new pair for each.
vz::Value call(const char* channel, const std::string& method, vz::Value arguments = nullptr) {
  std::optional<vz::Value> reply;
  std::exception_ptr error;
  // The channel and the method's name outlive the call: the task refers to both.
  const vz::MethodChannel methodChannel(channel);
  asio::co_spawn(vz::loop(), methodChannel.invoke(method, std::move(arguments)),
                 [&](std::exception_ptr e, vz::Value v) {
                   // The handler fills reply on failure too, with the value it was handed, so the
                   // wait below ends for either outcome and error decides what the caller gets.
                   error = e;
                   reply = std::move(v);
                 });
  vz::runLoopUntil([&] { return reply.has_value(); });
  if (error) std::rethrow_exception(error);
  return *reply;
}

// A top-level window holding a child in place of the engine's view.
class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = ::CreateWindowExW(0, L"STATIC", L"component test", WS_OVERLAPPEDWINDOW, 100, 100, 800, 600,
                             nullptr, nullptr, nullptr, nullptr);
    view_ = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 800, 600, top_, nullptr,
                              nullptr, nullptr);
    // A child window cannot be created without its parent, so this one check also covers a failure
    // to create top_.
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override {
    // Only top_ is destroyed below: Windows destroys a child with its parent, so view_ needs no
    // call of its own, even after a test has destroyed it itself.
    vz::channels().clear();
    ::DestroyWindow(top_);
  }

  HWND top_ = nullptr;
  HWND view_ = nullptr;
  vz::win32::TopLevelWindowProcDelegates delegates_;
};

TEST_F(ComponentTest, TheWindowShellSizesCentresAndMaximisesTheTopLevelWindow) {
  vz::win32::ComponentRegistrar registrar("WindowShell", view_, delegates_);
  vz::components::Win32WindowShell::registerWithRegistrar(registrar);

  // The size set next exceeds this minimum in both directions, so the limit cannot change the 1000
  // by 500 expected below.
  call("vavederezo/window_shell", "setMinimumSize", {{"width", 600}, {"height", 450}});
  call("vavederezo/window_shell", "setSize", {{"width", 1000}, {"height", 500}});
  call("vavederezo/window_shell", "center");
  RECT frame{};
  ::GetWindowRect(top_, &frame);
  EXPECT_EQ(frame.right - frame.left, 1000);
  EXPECT_EQ(frame.bottom - frame.top, 500);
  MONITORINFO monitor{};
  // GetMonitorInfoW fails unless the structure's size is filled in first.
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromWindow(top_, MONITOR_DEFAULTTONEAREST), &monitor);
  // The work area leaves out the taskbar. On one from 0 to 1920 and 0 to 1040 the frame would
  // start at (1920 - 1000) / 2 = 460 and (1040 - 500) / 2 = 270.
  EXPECT_EQ(frame.left, monitor.rcWork.left + (monitor.rcWork.right - monitor.rcWork.left - 1000) / 2);
  EXPECT_EQ(frame.top, monitor.rcWork.top + (monitor.rcWork.bottom - monitor.rcWork.top - 500) / 2);

  // The minimum size reaches Windows through the top-level window's messages.
  MINMAXINFO limits{};
  // The message goes straight to the delegates, because top_ has the system's STATIC window
  // procedure, which knows nothing of them.
  auto answered = delegates_.handle(top_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(limits.ptMinTrackSize.x, 600);
  EXPECT_EQ(limits.ptMinTrackSize.y, 450);

  call("vavederezo/window_shell", "show");
  // One method both maximises and restores, so the state is read before, between and after the two
  // calls.
  EXPECT_EQ(call("vavederezo/window_shell", "isMaximized"), false);
  call("vavederezo/window_shell", "maximizeOrRestore");
  EXPECT_EQ(call("vavederezo/window_shell", "isMaximized"), true);
  call("vavederezo/window_shell", "maximizeOrRestore");
  EXPECT_EQ(call("vavederezo/window_shell", "isMaximized"), false);

  // A known method with an argument of the wrong type and an unknown method must stay
  // distinguishable: the first is a PlatformException, the second a MissingImplementation.
  EXPECT_THROW(call("vavederezo/window_shell", "setSize", {{"width", "wide"}, {"height", 1}}),
               vz::PlatformException);
  EXPECT_THROW(call("vavederezo/window_shell", "spin"), vz::MissingImplementation);
  ::DestroyWindow(view_);
  EXPECT_THROW(call("vavederezo/window_shell", "show"), vz::PlatformException);
}

TEST_F(ComponentTest, PresentationDisplaysListTheMainMonitorFirst) {
  vz::win32::ComponentRegistrar registrar("PresentationDisplays", view_, delegates_);
  vz::components::Win32PresentationDisplays::registerWithRegistrar(registrar);

  // The reply is a string holding JSON, not a list value, so it is parsed before its entries can
  // be read.
  auto list = vz::Value::parse(call("presentation_displays_plugin", "listDisplay").get<std::string>());
  ASSERT_TRUE(list.is_array());
  ASSERT_GE(list.size(), 1u);
  EXPECT_EQ(list[0]["displayId"], 0);
  EXPECT_EQ(list[0]["flags"], 0);
  EXPECT_EQ(list[0]["rotation"], 0);
  EXPECT_TRUE(list[0]["name"].is_string());

  // A monitor that does not exist shows nothing; an existing one needs the browser.
  EXPECT_EQ(call("presentation_displays_plugin", "showPresentation",
                 {{"displayId", 42}, {"url", "https://shop.example/external-display"}}),
            false);
  EXPECT_ANY_THROW(call("presentation_displays_plugin", "showPresentation",
                        {{"displayId", 0}, {"url", "https://shop.example/external-display"}}));
}

}  // namespace
