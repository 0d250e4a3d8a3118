// Named platform channels between the application module and the native components: method calls
// answered by one value or a failure, and event streams. Components register their handlers at
// start-up; a channel nobody registered fails with MissingImplementation, as on a platform
// without that component.
#pragma once

#include "engine/value.hpp"

#include <asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vz {

// A failure reported by the native side of a channel.
class PlatformException : public std::runtime_error {
 public:
  PlatformException(std::string code, std::optional<std::string> message = std::nullopt,
                    Value details = nullptr);
  const std::string& code() const { return code_; }
  const std::optional<std::string>& message() const { return message_; }
  const Value& details() const { return details_; }

 private:
  std::string code_;
  std::optional<std::string> message_;
  Value details_;
};

// No component answers the channel on this platform. The text names the method and the channel.
class MissingImplementation : public std::runtime_error {
 public:
  MissingImplementation(const std::string& method, const std::string& channel);
};

using MethodHandler =
    std::function<asio::awaitable<Value>(const std::string& method, const Value& arguments)>;

// Delivers events of one listener; `end` closes the stream.
struct EventSink {
  std::function<void(const Value&)> event;
  std::function<void(std::exception_ptr)> error;
};
// Called for each new listener; returns what cancels that listener.
using StreamHandler = std::function<std::function<void()>(EventSink sink)>;

class ChannelRegistry {
 public:
  // An empty handler removes the registration.
  void setMethodHandler(const std::string& channel, MethodHandler handler);
  void setStreamHandler(const std::string& channel, StreamHandler handler);
  const MethodHandler* methodHandler(const std::string& channel) const;
  const StreamHandler* streamHandler(const std::string& channel) const;
  void clear();

 private:
  std::map<std::string, MethodHandler> methods_;
  std::map<std::string, StreamHandler> streams_;
};

// The process's registry, shared by the host, the components, the module and the tests.
ChannelRegistry& channels();

class MethodChannel {
 public:
  explicit MethodChannel(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  asio::awaitable<Value> invoke(const std::string& method, Value arguments = nullptr) const;

 private:
  std::string name_;
};

// A listener's handle; cancel() stops delivery (also when the stream handler never answered).
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel);
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&&) noexcept = default;
  void cancel();
  bool isActive() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  friend class EventChannel;
};

class EventChannel {
 public:
  explicit EventChannel(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  // Events arrive on the loop. Without a stream handler `onError` gets MissingImplementation.
  Subscription listen(std::function<void(const Value&)> onEvent,
                      std::function<void(std::exception_ptr)> onError = {}) const;

 private:
  std::string name_;
};

}  // namespace vz
