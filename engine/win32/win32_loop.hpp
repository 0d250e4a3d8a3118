// The engine's loop beside the Win32 message loop of the main thread. Asio completes sockets and
// timers on its I/O completion port, which a thread waiting for window messages cannot wait on;
// so the loop's ready handlers run between messages (getMessage waits for messages in short
// slices) and, while Windows runs a modal loop of its own (a window being moved or resized, a
// menu, a message box), from a timer of a hidden message window.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>

namespace vz::win32 {

// The longest a ready handler waits while the thread sits in a modal loop of Windows.
inline constexpr std::chrono::milliseconds kPumpInterval{10};
// The longest a ready handler waits while the thread waits for window messages.
inline constexpr std::chrono::milliseconds kMessageWaitSlice{5};
// Handlers run per pass before window messages get their turn again.
inline constexpr std::size_t kHandlersPerPass = 64;

// Starts the timer pump on the calling thread (the process's main thread). Idempotent.
void startLoopPump();
void stopLoopPump();

// GetMessage's contract (false once WM_QUIT arrives, `message` filled otherwise) for the main
// thread's message loop, running the engine's ready handlers while it waits.
bool getMessage(MSG& message);

// Runs up to kHandlersPerPass ready handlers; none when called from inside a handler (a handler
// that opened a modal loop), which Asio does not allow. Answers how many ran.
std::size_t runReadyHandlers();

}  // namespace vz::win32
