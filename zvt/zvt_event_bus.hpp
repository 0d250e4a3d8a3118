// One event per command the emulated terminal handled, on a process-wide broadcast stream.
// Nothing in the application listens; integrators and tests may.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace vz::zvt {

struct ZvtCommandEvent {
  std::uint16_t commandCode = 0;  // class << 8 | instruction
};

class ZvtEventBus {
 public:
  static ZvtEventBus& instance();

  // Listeners get each event on the loop, after the handler that emitted it has returned.
  using Listener = std::function<void(const ZvtCommandEvent&)>;
  std::uint64_t listen(Listener listener);
  void cancel(std::uint64_t listenerId);

  // Adds the event to the stream unless the stream is closed.
  void emit(ZvtCommandEvent event);
  void close() { closed_ = true; }
  bool isClosed() const { return closed_; }

 private:
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t nextId_ = 1;
  bool closed_ = false;
};

}  // namespace vz::zvt
