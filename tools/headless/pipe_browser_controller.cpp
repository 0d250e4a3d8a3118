/*
 * Stands in for a browser view's controller: page actions become JSON lines, and bridge calls go
 * to the dispatcher that holds the application's handlers. navigate() is the common path for
 * loadUrl and goBack; it prints, records the address in history_ and posts the load events to the
 * loop.
 */
#include "tools/headless/pipe_browser_controller.hpp"

#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "tools/headless/pipe_output.hpp"

#include <asio/post.hpp>

namespace vz::headless {

void PipeBrowserController::addJavaScriptHandler(const std::string& name, JsHandler handler) {
  dispatcher_.addHandler(name, std::move(handler));
}

void PipeBrowserController::setCallPolicy(CallPolicy policy) { dispatcher_.setPolicy(std::move(policy)); }

void PipeBrowserController::navigate(const std::string& url) {
  writeLine(Value{{"load", url}});
  history_.push_back(url);
  // Posted, so the caller finishes before any event arrives. Only a weak pointer is held: if the
  // view is gone by then, no event is sent.
  asio::post(loop(), [weak = callbacks_, url] {
    auto callbacks = weak.lock();
    if (!callbacks) return;
    invokeGuarded([&] {
      if (callbacks->onLoadStart) callbacks->onLoadStart(url);
    });
    invokeGuarded([&] {
      if (callbacks->onProgressChanged) callbacks->onProgressChanged(100);
    });
    invokeGuarded([&] {
      if (callbacks->onLoadStop) callbacks->onLoadStop(url);
    });
    invokeGuarded([&] {
      if (callbacks->onUpdateVisitedHistory) callbacks->onUpdateVisitedHistory(url);
    });
  });
}

asio::awaitable<void> PipeBrowserController::loadUrl(const std::string& url) {
  navigate(url);
  co_return;
}

// Only prints: no load events follow, and history_ stays as it is.
asio::awaitable<void> PipeBrowserController::loadHtml(const std::string& html, const std::string& baseUrl) {
  writeLine(Value{{"loadHtml", html}, {"baseUrl", baseUrl}});
  co_return;
}

// The last entry is the current page, so going back takes at least two.
asio::awaitable<bool> PipeBrowserController::canGoBack() { co_return history_.size() > 1; }

asio::awaitable<void> PipeBrowserController::goBack() {
  if (history_.size() < 2) co_return;
  history_.pop_back();
  std::string previous = history_.back();
  // The target is removed too because navigate() appends it again: [a, b] becomes [a], then [],
  // and ends as [a]. The address was copied first, since pop_back destroys the entry.
  history_.pop_back();
  navigate(previous);
}

// The script is printed, not run, and no result comes back.
void PipeBrowserController::evaluateJavascript(const std::string& script) {
  writeLine(Value{{"evaluate", script}});
}

asio::awaitable<BridgeOutcome> PipeBrowserController::call(const std::string& name, Value arguments,
                                                           const std::string& origin) {
  // The view may be discarded (a channel switch) while the call runs; its handlers stay valid.
  auto self = shared_from_this();
  co_return co_await dispatcher_.call(name, std::move(arguments), origin);
}

}  // namespace vz::headless
