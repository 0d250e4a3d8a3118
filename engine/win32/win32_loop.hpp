// The engine's loop beside the Win32 message loop of the main thread. Asio completes sockets and
// timers on its I/O completion port, which a thread waiting for window messages cannot wait on; a
// waiter thread sits on the port instead and posts one message to a hidden message window when
// work is ready. The main thread then runs the ready handlers, whether it is in our message loop
// or in a modal loop of Windows (a window being moved or resized, a menu, a message box). With
// nothing to do, the thread sleeps in one wait: no timers, no slices.
#pragma once

#include <windows.h>

#include <cstddef>

namespace vz::win32 {

// Handlers run per pass before window messages get their turn again.
inline constexpr std::size_t kHandlersPerPass = 64;

// Starts the waiter and its message window on the calling thread (the process's main thread).
// Idempotent.
void startLoopPump();
void stopLoopPump();

// GetMessage's contract (false once WM_QUIT arrives, `message` filled otherwise) for the main
// thread's message loop, running the engine's ready handlers while it waits.
bool getMessage(MSG& message);

// Runs up to kHandlersPerPass ready handlers, each through the loop's guard (a handler that throws
// is reported and the loop goes on); none when called from inside a handler (a handler that
// opened a modal loop), which Asio does not allow. Answers how many ran.
std::size_t runReadyHandlers();

}  // namespace vz::win32
