#include "engine/win32/win32_loop.hpp"

#include "engine/async/loop.hpp"
#include "engine/win32/completion_port_waiter.hpp"

#include <asio/executor_work_guard.hpp>

#include <memory>
#include <optional>

namespace vz::win32 {
namespace {

constexpr wchar_t kPumpWindowClass[] = L"VavederezoLoopPump";
// Posted by the waiter: the loop has work.
constexpr UINT kLoopReadyMessage = WM_APP + 1;
// After a full pass more may be ready. Our message loop comes back at once (after the messages);
// inside a modal loop of Windows this one-shot timer does, behind the input, which it never
// starves (a timer message is made only when the queue has nothing else).
constexpr UINT_PTR kContinueTimer = 1;

struct Win32LoopPumpState {
  HWND window = nullptr;
  std::unique_ptr<CompletionPortWaiter> waiter;
  bool insideHandlers = false;
  bool morePending = false;
};

Win32LoopPumpState& pumpState() {
  static Win32LoopPumpState state;
  return state;
}

// The loop never runs out of work while the program waits for messages.
void keepLoopAlive() {
  static std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  if (!guard) guard.emplace(loop().get_executor());
}

LRESULT CALLBACK pumpProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kLoopReadyMessage || (message == WM_TIMER && wparam == kContinueTimer)) {
    runReadyHandlers();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

std::size_t runReadyHandlers() {
  auto& state = pumpState();
  if (state.insideHandlers) return 0;
  state.insideHandlers = true;
  // The waiter holds what it took off the port; everything goes back, in order, before a handler
  // runs, and nothing is taken while handlers run.
  if (state.waiter) state.waiter->takeBack();
  auto& io = loop();
  if (io.stopped()) io.restart();
  std::size_t ran = 0;
  while (ran < kHandlersPerPass && pollOne() > 0) ++ran;
  state.insideHandlers = false;
  state.morePending = ran == kHandlersPerPass;
  if (state.window != nullptr) {
    if (state.morePending) {
      ::SetTimer(state.window, kContinueTimer, USER_TIMER_MINIMUM, nullptr);
    } else {
      ::KillTimer(state.window, kContinueTimer);
    }
  }
  if (!state.morePending && state.waiter) state.waiter->arm();
  return ran;
}

void startLoopPump() {
  auto& state = pumpState();
  if (state.window != nullptr) return;
  keepLoopAlive();
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &pumpProcedure;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kPumpWindowClass;
  ::RegisterClassExW(&windowClass);
  state.window = ::CreateWindowExW(0, kPumpWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   instance, nullptr);
  if (state.window == nullptr) return;
  state.waiter = std::make_unique<CompletionPortWaiter>(loop(), state.window, kLoopReadyMessage);
  // What is ready already (the module's entry, for one) wakes the waiter at once.
  state.waiter->arm();
}

void stopLoopPump() {
  auto& state = pumpState();
  if (state.window == nullptr) return;
  state.waiter.reset();
  ::KillTimer(state.window, kContinueTimer);
  ::DestroyWindow(state.window);
  state.window = nullptr;
  state.morePending = false;
}

bool getMessage(MSG& message) {
  for (;;) {
    if (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) return message.message != WM_QUIT;
    // A full pass left more: the messages had their turn, now the loop again.
    if (pumpState().morePending) {
      runReadyHandlers();
      continue;
    }
    // One wait for everything: the waiter turns the loop's work into a message.
    ::MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

}  // namespace vz::win32
