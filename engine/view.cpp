#include "engine/view.hpp"

#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"

#include <asio/post.hpp>

namespace vz {
namespace {

// Until a host installs its window, the module draws into nothing.
class NullSurface final : public Surface {
 public:
  void setBackground(Color) override {}
  void setLoadingIndicator(const LoadingIndicator*) override {}
  void setWebView(BrowserView*) override {}
};

Surface*& surfaceSlot() {
  static NullSurface fallback;
  static Surface* surface = &fallback;
  return surface;
}

FirstFrameScheduler& scheduler() {
  static FirstFrameScheduler s;
  return s;
}

std::function<void()>& backRequestHandler() {
  static std::function<void()> handler;
  return handler;
}

}  // namespace

Surface& mainSurface() { return *surfaceSlot(); }

void setMainSurface(Surface* surface) {
  static NullSurface fallback;
  surfaceSlot() = surface != nullptr ? surface : &fallback;
}

void onFirstFrame(std::function<void()> callback) {
  if (scheduler()) {
    scheduler()(std::move(callback));
    return;
  }
  // Without a window the "first frame" is the next turn of the loop.
  asio::post(loop(), [callback = std::move(callback)] { invokeGuarded(callback); });
}

void setFirstFrameScheduler(FirstFrameScheduler s) { scheduler() = std::move(s); }

void setBackRequestHandler(std::function<void()> handler) { backRequestHandler() = std::move(handler); }

void requestBack() {
  // A copy: the handler may replace itself while it runs.
  auto handler = backRequestHandler();
  invokeGuarded(handler);
}

}  // namespace vz
