#include "engine/async/lifetime.hpp"

#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"

#include <asio/co_spawn.hpp>
#include <asio/execution.hpp>
#include <asio/post.hpp>

namespace vz {
namespace {

// An executor that hands work to the loop and, when the work's turn comes, runs it only while
// the owner lives. A coroutine resumes through its executor, so a task spawned on this one is
// never resumed for an owner that is gone: the resumption is dropped and with it the task's
// frames. The inner executor is the loop's, with whatever properties Asio asked for.
class OwnedExecutor {
 public:
  OwnedExecutor(asio::any_io_executor inner, std::shared_ptr<bool> alive)
      : inner_(std::move(inner)), alive_(std::move(alive)) {}

  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return asio::query(inner_, asio::execution::context);
  }

  OwnedExecutor require(asio::execution::blocking_t::never_t never) const {
    return {asio::require(inner_, never), alive_};
  }
  template <class Property>
  OwnedExecutor prefer(Property property) const {
    return {asio::prefer(inner_, property), alive_};
  }

  template <class Function>
  void execute(Function function) const {
    inner_.execute([alive = alive_, function = std::move(function)]() mutable {
      if (*alive) std::move(function)();
    });
  }

  bool operator==(const OwnedExecutor& other) const noexcept {
    return inner_ == other.inner_ && alive_ == other.alive_;
  }
  bool operator!=(const OwnedExecutor& other) const noexcept { return !(*this == other); }

 private:
  asio::any_io_executor inner_;
  std::shared_ptr<bool> alive_;
};

}  // namespace

Lifetime::Lifetime() : alive_(std::make_shared<bool>(true)) {}

Lifetime::~Lifetime() { *alive_ = false; }

asio::any_io_executor Lifetime::executor() const {
  return OwnedExecutor(loop().get_executor(), alive_);
}

void Lifetime::spawn(asio::awaitable<void> task) const {
  asio::co_spawn(executor(), std::move(task), [](std::exception_ptr error) {
    if (error) reportUnhandled(error);
  });
}

void Lifetime::post(std::function<void()> action) const {
  asio::post(loop(), bind([action = std::move(action)] {
    try {
      action();
    } catch (...) {
      reportUnhandled(std::current_exception());
    }
  }));
}

}  // namespace vz
