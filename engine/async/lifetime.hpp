// Ties tasks and callbacks to the object that starts them, so that nothing runs for an owner that
// is gone. Use it instead of a hand-written "alive" token and an expired() check after every wait:
//
//   class Screen {
//     void start() { lifetime_.spawn(_initialize()); }
//     asio::awaitable<void> _initialize() {
//       auto host = co_await resolveHost();  // if the screen went meanwhile, the task ends here
//       host_ = host;                         // so `this` is always valid on this line
//     }
//     ...
//     Lifetime lifetime_;  // declared last: ends before the members its tasks use
//   };
//
// - `spawn(task)`: a task of the owner. Once the Lifetime is destroyed, the task stops at its next
//   resumption: no code after the wait it is in runs (not even a catch block), and its frames
//   with their locals are destroyed on a later turn of the loop. A wait that never completes keeps
//   the frame until whatever it waits for goes. Failures go to the error hook, as with spawn().
// - `post(action)`: runs on a later turn of the loop, unless the owner is gone by then.
// - `bind(callback)`: a callback to hand to others (timers, browser, channels) that does nothing
//   once the owner is gone.
//
// A task that must finish even when its starter goes (a payment already sent to the terminal)
// is no task of that owner: start it with plain spawn() and let it hold what it uses by value or
// by shared_ptr. Everything runs on the one loop thread; nothing here is thread-safe.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace vz {

class Lifetime {
 public:
  Lifetime();
  ~Lifetime();
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  // Ends it early: for an owner's destructor that takes members down in its body.
  void end() { *alive_ = false; }

  void spawn(asio::awaitable<void> task) const;
  void post(std::function<void()> action) const;

  template <class Callback>
  auto bind(Callback callback) const {
    return [alive = alive_, callback = std::move(callback)](auto&&... arguments) mutable {
      static_assert(std::is_void_v<decltype(callback(std::forward<decltype(arguments)>(arguments)...))>,
                    "a bound callback answers nothing: it may not run at all");
      if (*alive) callback(std::forward<decltype(arguments)>(arguments)...);
    };
  }

  // The loop's executor as this owner's tasks see it: what runs through it is dropped, not run,
  // once the owner is gone.
  asio::any_io_executor executor() const;

 private:
  std::shared_ptr<bool> alive_;
};

}  // namespace vz
