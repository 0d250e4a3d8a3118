// Starting tasks that nobody awaits, and where their failures go.
#pragma once

#include <asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <string>

namespace vz {

// Receives every exception that escapes a spawned task (the application installs its zone handler).
using ErrorHook = std::function<void(std::exception_ptr)>;
void setErrorHook(ErrorHook hook);
void reportUnhandled(std::exception_ptr error);

// Receives exceptions thrown by the application's callbacks that the engine invokes (view, browser,
// first-frame callbacks): the framework-error hook.
void setFrameworkErrorHook(ErrorHook hook);
void reportFrameworkError(std::exception_ptr error);

// Runs `callback`, sending an exception to the framework-error hook instead of up the stack.
void invokeGuarded(const std::function<void()>& callback);

// Asks an application callback that answers something (a browser's navigation or permission
// decision); a missing one answers `fallback`, and so does a throwing one, whose exception goes to
// the framework-error hook.
template <class Result, class Callback, class... Args>
Result askGuarded(const Callback& callback, Result fallback, const Args&... args) {
  if (!callback) return fallback;
  try {
    return callback(args...);
  } catch (...) {
    reportFrameworkError(std::current_exception());
    return fallback;
  }
}

// Starts a task on the loop without waiting for it; an exception escaping it reaches the error hook,
// never std::terminate.
void spawn(asio::awaitable<void> task);

// The text of a failure as the product shows it: what() of a std::exception, else "Unknown error".
std::string errorText(const std::exception_ptr& error);
std::string errorText(const std::exception& error);

}  // namespace vz
