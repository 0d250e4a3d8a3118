/*
 * Detached tasks and guarded callbacks end here when they throw. Two separate hooks, one for tasks
 * and one for application callbacks, share `deliver`, which falls back to the debug log. Neither
 * hook is locked, so setting and reporting belong on the same thread.
 */
#include "engine/async/spawn.hpp"

#include "engine/async/loop.hpp"
#include "engine/debug_log.hpp"

#include <asio/co_spawn.hpp>

namespace vz {
namespace {

ErrorHook& errorHook() {
  static ErrorHook hook;
  return hook;
}

ErrorHook& frameworkHook() {
  static ErrorHook hook;
  return hook;
}

// The return after a successful hook call means the log is written only when no hook is set or the
// hook itself threw. What is logged is the original error, not the hook's.
void deliver(const ErrorHook& hook, std::exception_ptr error) {
  if (hook) {
    try {
      hook(error);
      return;
    } catch (...) {
      // A failing hook must not take the process down; fall through to the console.
    }
  }
  debugLog("Unhandled error: " + errorText(error));
}

}  // namespace

void setErrorHook(ErrorHook hook) { errorHook() = std::move(hook); }
void reportUnhandled(std::exception_ptr error) { deliver(errorHook(), std::move(error)); }

void setFrameworkErrorHook(ErrorHook hook) { frameworkHook() = std::move(hook); }
void reportFrameworkError(std::exception_ptr error) { deliver(frameworkHook(), std::move(error)); }

void invokeGuarded(const std::function<void()>& callback) {
  if (!callback) return;
  try {
    callback();
  } catch (...) {
    reportFrameworkError(std::current_exception());
  }
}

void spawn(asio::awaitable<void> task) {
  asio::co_spawn(loop(), std::move(task), [](std::exception_ptr error) {
    if (error) reportUnhandled(error);
  });
}

std::string errorText(const std::exception& error) { return error.what(); }

std::string errorText(const std::exception_ptr& error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace vz
