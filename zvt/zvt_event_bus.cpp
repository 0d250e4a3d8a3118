#include "zvt/zvt_event_bus.hpp"

#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"

#include <asio/post.hpp>

namespace vz::zvt {

ZvtEventBus& ZvtEventBus::instance() {
  static ZvtEventBus bus;
  return bus;
}

std::uint64_t ZvtEventBus::listen(Listener listener) {
  const std::uint64_t id = nextId_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void ZvtEventBus::cancel(std::uint64_t listenerId) { listeners_.erase(listenerId); }

void ZvtEventBus::emit(ZvtCommandEvent event) {
  if (closed_ || listeners_.empty()) return;
  asio::post(loop(), [this, event] {
    // A listener may cancel itself (or others) while being called.
    auto listeners = listeners_;
    for (auto& [id, listener] : listeners) {
      if (listeners_.count(id) == 0) continue;
      // One failing listener neither stops the others nor the loop.
      try {
        listener(event);
      } catch (...) {
        reportUnhandled(std::current_exception());
      }
    }
  });
}

}  // namespace vz::zvt
