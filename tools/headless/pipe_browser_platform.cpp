/*
 * Provides views without a window and tracks which one is current, so calls from the input reach
 * the right controller. createView makes the new view current and posts its creation; once
 * onCreated has run, ready_ completes and releases whoever waits in readyController(). When the
 * current view is destroyed or replaced, a completed ready_ is swapped for a fresh one, so later
 * calls wait again.
 */
#include "tools/headless/pipe_browser_platform.hpp"

#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "engine/paths.hpp"
#include "engine/url.hpp"

#include <asio/post.hpp>

namespace vz::headless {
namespace {

class PipeEnvironment : public BrowserEnvironment {
 public:
  explicit PipeEnvironment(std::filesystem::path folder) : folder_(std::move(folder)) {}
  const std::filesystem::path& userDataFolder() const override { return folder_; }

 private:
  std::filesystem::path folder_;
};

}  // namespace

class PipeBrowserPlatform::View : public BrowserView {
 public:
  View(PipeBrowserPlatform& platform, std::shared_ptr<BrowserCallbacks> callbacks)
      : platform_(platform),
        callbacks_(std::move(callbacks)),
        controller_(std::make_shared<PipeBrowserController>(callbacks_)) {}
  // The address serves only to compare with the current view; a view already replaced changes
  // nothing.
  ~View() override { platform_._viewDestroyed(this); }

  const std::shared_ptr<BrowserCallbacks>& callbacks() const { return callbacks_; }
  const std::shared_ptr<PipeBrowserController>& controller() const { return controller_; }

 private:
  PipeBrowserPlatform& platform_;
  // Declared before controller_, whose initializer reads it: members are initialized in this
  // order.
  std::shared_ptr<BrowserCallbacks> callbacks_;
  std::shared_ptr<PipeBrowserController> controller_;
};

asio::awaitable<std::optional<std::string>> PipeBrowserPlatform::runtimeVersion() {
  co_return std::string("headless");
}

asio::awaitable<std::shared_ptr<BrowserEnvironment>> PipeBrowserPlatform::createEnvironment(
    const std::string& userDataFolder) {
  std::filesystem::path folder(userDataFolder);
  // "profile" becomes appDataDir()/profile, while an absolute path stays as given.
  if (folder.is_relative()) folder = paths::appDataDir() / folder;
  co_return std::make_shared<PipeEnvironment>(folder);
}

std::unique_ptr<BrowserView> PipeBrowserPlatform::createView(std::shared_ptr<BrowserEnvironment>,
                                                             const std::string& initialUrl,
                                                             const BrowserSettings&,
                                                             BrowserCallbacks callbacks) {
  auto view = std::make_unique<View>(*this, std::make_shared<BrowserCallbacks>(std::move(callbacks)));
  // Only a completed one is renewed. Callers still waiting for an earlier view keep theirs, and
  // this view releases them.
  if (ready_.isCompleted()) _renewReadiness();
  // Replaces the old view even if it still exists; its later destruction is then ignored by
  // _viewDestroyed.
  current_ = Current{view.get(), view->controller(), initialUrl, false};
  view->controller()->navigate(initialUrl);

  // The browser exists on the next turn, as a real one reports it later too.
  std::weak_ptr<BrowserCallbacks> weak = view->callbacks();
  std::shared_ptr<PipeBrowserController> controller = view->controller();
  // Used only for comparison and never dereferenced, so it may outlive the view.
  const View* created = view.get();
  asio::post(loop(), [this, weak, controller, created] {
    auto callbacks = weak.lock();
    if (!callbacks) return;
    invokeGuarded([&] {
      if (callbacks->onCreated) callbacks->onCreated(controller);
    });
    // After onCreated, so handlers the application registers there are in place before any waiting
    // call goes on.
    _viewCreated(created);
  });
  return view;
}

void PipeBrowserPlatform::_viewCreated(const View* view) {
  // A view replaced before its turn came must not release the callers.
  if (current_.view != view) return;
  current_.handlersRegistered = true;
  ready_.complete();
}

void PipeBrowserPlatform::_viewDestroyed(const View* view) {
  if (current_.view != view) return;
  current_ = Current{};
  // Calls that arrive from now on wait for the next view.
  if (ready_.isCompleted()) _renewReadiness();
}

void PipeBrowserPlatform::_renewReadiness() { ready_ = Completion<>(); }

asio::awaitable<std::shared_ptr<PipeBrowserController>> PipeBrowserPlatform::readyController() {
  // A loop, because the view may be replaced or destroyed between completion and the moment this
  // coroutine resumes.
  while (!current_.handlersRegistered) {
    // Waits on a local copy, since ready_ itself may be assigned anew meanwhile.
    Completion<> ready = ready_;
    co_await ready.wait();
  }
  co_return current_.controller;
}

// Gives an empty string when originOf finds no origin in the address.
std::string PipeBrowserPlatform::defaultOrigin() const {
  auto origin = originOf(current_.url);
  return origin ? origin->text() : std::string();
}

}  // namespace vz::headless
