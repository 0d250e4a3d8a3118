// The engine's loop beside the Win32 message loop: timers and posted work complete while the
// thread waits for window messages, and while Windows runs a modal loop of its own.
#include "engine/async/loop.hpp"
#include "engine/win32/win32_loop.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

class Win32LoopTest : public ::testing::Test {
 protected:
  void SetUp() override { vz::win32::startLoopPump(); }
  void TearDown() override { vz::win32::stopLoopPump(); }
};

TEST_F(Win32LoopTest, TimersCompleteWhileTheThreadWaitsForMessages) {
  asio::steady_timer timer(vz::loop(), 30ms);
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration waited{};
  timer.async_wait([&](asio::error_code) {
    waited = std::chrono::steady_clock::now() - start;
    ::PostQuitMessage(7);
  });
  MSG message;
  while (vz::win32::getMessage(message)) ::DispatchMessageW(&message);
  EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(message.wParam, 7u);
  EXPECT_GE(waited, 30ms);
}

TEST_F(Win32LoopTest, WorkGoesOnInsideAModalLoopOfWindows) {
  // What Windows does while a window is moved or a menu is open: a GetMessage loop of its own,
  // which knows nothing of the engine.
  int ticks = 0;
  asio::steady_timer timer(vz::loop());
  std::function<void()> tick = [&] {
    timer.expires_after(5ms);
    timer.async_wait([&](asio::error_code) {
      if (++ticks == 5) {
        ::PostQuitMessage(0);
      } else {
        tick();
      }
    });
  };
  tick();
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  EXPECT_EQ(ticks, 5);
}

TEST_F(Win32LoopTest, AHandlerThatOpensAModalLoopIsNotReentered) {
  int inner = 0;
  bool nestedRan = false;
  asio::post(vz::loop(), [&] {
    // Inside a handler: the pump must not run the loop again (Asio forbids it).
    asio::post(vz::loop(), [&] { ++inner; });
    nestedRan = vz::win32::runReadyHandlers() > 0;
    ::PostQuitMessage(0);
  });
  MSG message;
  while (vz::win32::getMessage(message)) ::DispatchMessageW(&message);
  EXPECT_FALSE(nestedRan);
  vz::win32::runReadyHandlers();
  EXPECT_EQ(inner, 1);
}

}  // namespace
