#include "engine/win32/win32_loop.hpp"

#include "engine/async/loop.hpp"

#include <asio/executor_work_guard.hpp>

#include <optional>

namespace vz::win32 {
namespace {

constexpr wchar_t kPumpWindowClass[] = L"VavederezoLoopPump";
constexpr UINT_PTR kPumpTimer = 1;

HWND& pumpWindow() {
  static HWND window = nullptr;
  return window;
}

bool& insideHandlers() {
  static bool inside = false;
  return inside;
}

// The loop never runs out of work while the program waits for messages.
void keepLoopAlive() {
  static std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  if (!guard) guard.emplace(loop().get_executor());
}

LRESULT CALLBACK pumpProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TIMER && wparam == kPumpTimer) {
    runReadyHandlers();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

std::size_t runReadyHandlers() {
  if (insideHandlers()) return 0;
  insideHandlers() = true;
  auto& io = loop();
  if (io.stopped()) io.restart();
  std::size_t ran = 0;
  try {
    while (ran < kHandlersPerPass && io.poll_one() > 0) ++ran;
  } catch (...) {
    insideHandlers() = false;
    throw;
  }
  insideHandlers() = false;
  return ran;
}

void startLoopPump() {
  if (pumpWindow() != nullptr) return;
  keepLoopAlive();
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &pumpProcedure;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kPumpWindowClass;
  ::RegisterClassExW(&windowClass);
  pumpWindow() = ::CreateWindowExW(0, kPumpWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   instance, nullptr);
  if (pumpWindow() != nullptr) {
    ::SetTimer(pumpWindow(), kPumpTimer, static_cast<UINT>(kPumpInterval.count()), nullptr);
  }
}

void stopLoopPump() {
  if (pumpWindow() == nullptr) return;
  ::KillTimer(pumpWindow(), kPumpTimer);
  ::DestroyWindow(pumpWindow());
  pumpWindow() = nullptr;
}

bool getMessage(MSG& message) {
  for (;;) {
    if (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) return message.message != WM_QUIT;
    // More may be ready after a full pass: look at the messages, then come back at once.
    if (runReadyHandlers() > 0) continue;
    ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(kMessageWaitSlice.count()),
                                  QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

}  // namespace vz::win32
