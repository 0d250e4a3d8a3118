// The engine's loop beside the Win32 message loop: timers and posted work complete while the
// thread waits for window messages, and while Windows runs a modal loop of its own.
#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "engine/win32/win32_loop.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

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

TEST_F(Win32LoopTest, AnIdleLoopSendsTheThreadNoMessages) {
  // Nothing to do for 300 ms but one timer: the thread gets a message when the timer is due, not
  // a tick every few milliseconds (a periodic pump would send about 30 here).
  asio::steady_timer timer(vz::loop(), 300ms);
  timer.async_wait([](asio::error_code) { ::PostQuitMessage(0); });
  int messages = 0;
  MSG message;
  while (vz::win32::getMessage(message)) {
    ++messages;
    ::DispatchMessageW(&message);
  }
  EXPECT_LE(messages, 3);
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

TEST_F(Win32LoopTest, AHandlerThatThrowsIsReportedAndTheLoopGoesOn) {
  std::vector<std::string> reported;
  vz::setErrorHook([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reported.push_back(e.what());
    }
  });
  bool nextRan = false;
  asio::post(vz::loop(), [] { throw std::runtime_error("handler failed"); });
  asio::post(vz::loop(), [&] {
    nextRan = true;
    ::PostQuitMessage(0);
  });
  MSG message;
  while (vz::win32::getMessage(message)) ::DispatchMessageW(&message);
  vz::setErrorHook({});
  EXPECT_EQ(reported, std::vector<std::string>{"handler failed"});
  EXPECT_TRUE(nextRan);
}

TEST_F(Win32LoopTest, HandlersRunInTheOrderTheyWerePosted) {
  // Posted from a window procedure while the thread is in a modal loop of Windows, and from the
  // handlers themselves: the waiter takes them off the port and must give them back in order.
  std::vector<int> order;
  std::function<void(int)> chain = [&](int from) {
    for (int i = 0; i < 100; ++i) {
      asio::post(vz::loop(), [&, n = from + i] {
        order.push_back(n);
        if (n == 99) chain(100);
        if (n == 199) ::PostQuitMessage(0);
      });
    }
  };
  chain(0);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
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
