/*
 * Plays the platform side of the presentation-display channels: one handler answers method calls
 * from the test's fields and records their arguments, the other keeps a listener for each event
 * subscription. Both handlers capture this, so the object has to outlive every call that reaches
 * them.
 */
#include "tests/app/fake_presentation_displays.hpp"

#include <algorithm>

namespace vz::testing {

void FakePresentationDisplays::install() {
  channels().setMethodHandler("presentation_displays_plugin",
                              [this](const std::string& method, const Value& arguments) -> asio::awaitable<Value> {
    if (method == "listDisplay") co_return listAnswer;
    if (method == "showPresentation") {
      // A call without displayId counts as display -1, so it passes unless the test set
      // failShowFor to -1.
      if (failShowFor && arguments.value("displayId", -1) == *failShowFor) {
        throw PlatformException("DISPLAY_ERROR", "display is gone");
      }
      shown.push_back(arguments);
      co_return true;
    }
    if (method == "transferDataToPresentation") {
      if (failTransfer) throw PlatformException("DISPLAY_ERROR", "nothing shown");
      transferred.push_back(arguments);
      co_return true;
    }
    throw PlatformException("Unimplemented");
  });
  channels().setStreamHandler("presentation_displays_plugin_events", [this](EventSink sink) {
    auto listener = std::make_shared<Listener>(Listener{std::move(sink)});
    listeners_.push_back(listener);
    // Weak: the subscription keeps this cancel function, and the listener's sink keeps the
    // subscription; a strong capture would make a cycle that outlives every test.
    std::weak_ptr<Listener> weak = listener;
    return std::function<void()>([weak] {
      if (auto l = weak.lock()) l->active = false;
    });
  });
}

void FakePresentationDisplays::fireChange() {
  // Walks a copy, because a callback that subscribes again would grow listeners_ and invalidate
  // the iterators. The flag is shared and read just before each delivery, so a listener cancelled
  // by an earlier callback gets nothing.
  auto listeners = listeners_;
  for (auto& listener : listeners) {
    if (listener->active) listener->sink.event(Value(1));
  }
}

int FakePresentationDisplays::activeListeners() const {
  return static_cast<int>(std::count_if(listeners_.begin(), listeners_.end(),
                                        [](const auto& l) { return l->active; }));
}

}  // namespace vz::testing
