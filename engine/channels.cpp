/*
 * Connects callers to registered components by channel name through one process-wide registry. A
 * method call looks its handler up and awaits the reply; listening hands the component a sink and
 * keeps what cancels it. The subscription and the sink share one state object, so cancelling
 * silences events even if the component goes on sending them. Handlers must be registered before
 * the call or the listen, since neither waits for one to appear.
 */
#include "engine/channels.hpp"

#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"

#include <asio/post.hpp>

namespace vz {
namespace {

std::string platformExceptionText(const std::string& code, const std::optional<std::string>& message,
                                  const Value& details) {
  // With code "busy", no message and null details this gives "PlatformException(busy, null, null,
  // null)".
  return "PlatformException(" + code + ", " + (message ? *message : "null") + ", " +
         (details.is_null() ? std::string("null") : textForm(details)) + ", null)";
}

// A listener's failure goes to the error hook; the stream and the loop go on.
template <class Delivery>
void deliverGuarded(Delivery delivery) {
  try {
    delivery();
  } catch (...) {
    reportUnhandled(std::current_exception());
  }
}

}  // namespace

// The base is initialised before the members, so the text is built while the parameters still hold
// their values; the moves come after.
PlatformException::PlatformException(std::string code, std::optional<std::string> message,
                                     Value details)
    : std::runtime_error(platformExceptionText(code, message, details)),
      code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)) {}

MissingImplementation::MissingImplementation(const std::string& method, const std::string& channel)
    : std::runtime_error("MissingImplementation(No implementation found for method " + method +
                         " on channel " + channel + ")") {}

void ChannelRegistry::setMethodHandler(const std::string& channel, MethodHandler handler) {
  if (handler) {
    methods_[channel] = std::move(handler);
  } else {
    methods_.erase(channel);
  }
}

void ChannelRegistry::setStreamHandler(const std::string& channel, StreamHandler handler) {
  if (handler) {
    streams_[channel] = std::move(handler);
  } else {
    streams_.erase(channel);
  }
}

// The pointer refers to the map's own entry: erasing or clearing leaves it dangling, and
// registering again changes the handler behind it.
const MethodHandler* ChannelRegistry::methodHandler(const std::string& channel) const {
  auto it = methods_.find(channel);
  return it == methods_.end() ? nullptr : &it->second;
}

const StreamHandler* ChannelRegistry::streamHandler(const std::string& channel) const {
  auto it = streams_.find(channel);
  return it == streams_.end() ? nullptr : &it->second;
}

void ChannelRegistry::clear() {
  methods_.clear();
  streams_.clear();
}

ChannelRegistry& channels() {
  static ChannelRegistry registry;
  return registry;
}

// `arguments` is taken by value so that it lives in the coroutine's frame, where the handler's
// reference to it stays valid across suspensions.
asio::awaitable<Value> MethodChannel::invoke(const std::string& method, Value arguments) const {
  const MethodHandler* handler = channels().methodHandler(name_);
  if (handler == nullptr) throw MissingImplementation(method, name_);
  // Copy: the component may re-register (and so destroy) its handler while this call waits.
  MethodHandler call = *handler;
  co_return co_await call(method, arguments);
}

struct Subscription::State {
  bool active = true;
  std::function<void()> cancel;
};

Subscription::Subscription(std::function<void()> cancel) : state_(std::make_shared<State>()) {
  state_->cancel = std::move(cancel);
}

// Repeated calls and calls on an empty or moved-from handle do nothing. Destroying the handle does
// not cancel.
void Subscription::cancel() {
  if (!state_ || !state_->active) return;
  // Cleared first, so events sent during cancellation are dropped and a nested cancel returns at
  // once.
  state_->active = false;
  // Moved out so that its captures are released afterwards, which also breaks a cycle if they hold
  // the sink and through it this state.
  auto cancel = std::move(state_->cancel);
  if (cancel) cancel();
}

bool Subscription::isActive() const { return state_ && state_->active; }

Subscription EventChannel::listen(std::function<void(const Value&)> onEvent,
                                  std::function<void(std::exception_ptr)> onError) const {
  Subscription subscription{std::function<void()>{}};
  auto state = subscription.state_;
  const StreamHandler* handler = channels().streamHandler(name_);
  if (handler == nullptr) {
    auto error = std::make_exception_ptr(MissingImplementation("listen", name_));
    // Posted instead of called, so the caller already has its subscription when the error arrives
    // and can still cancel before that.
    asio::post(loop(), [state, onError, error] {
      if (state->active && onError) deliverGuarded([&] { onError(error); });
    });
    return subscription;
  }
  // The component only sees a sink that goes quiet once this listener cancelled, and that never
  // throws back into it: the component calls it from wherever its events come from.
  EventSink sink{
      [state, onEvent](const Value& event) {
        if (state->active && onEvent) deliverGuarded([&] { onEvent(event); });
      },
      [state, onError](std::exception_ptr error) {
        if (state->active && onError) deliverGuarded([&] { onError(error); });
      },
  };
  // Events the component sends while its handler is still running reach the listener before
  // `listen` returns.
  state->cancel = (*handler)(std::move(sink));
  return subscription;
}

}  // namespace vz
