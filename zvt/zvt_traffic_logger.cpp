#include "zvt/zvt_traffic_logger.hpp"

#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"
#include "engine/debug_log.hpp"
#include "engine/log_text.hpp"
#include "engine/paths.hpp"
#include "zvt/local_date_time.hpp"
#include "zvt/log_paths.hpp"

#include <asio/post.hpp>

#include <cerrno>
#include <fstream>
#include <system_error>
#include <type_traits>
#include <utility>

namespace vz::zvt {

struct ZvtTrafficLogger::Sink {
  std::unique_ptr<std::ofstream> file;

  // Empty when the file is open; otherwise why it is not.
  std::string open(const std::filesystem::path& path, bool truncate) {
    file.reset();
    errno = 0;
    auto opened = std::make_unique<std::ofstream>(
        path, std::ios::binary | (truncate ? std::ios::trunc : std::ios::app));
    if (!*opened) {
      const int error = errno;
      return path.string() + (error != 0 ? ": " + std::generic_category().message(error) : "");
    }
    *opened << "=== Traffic session " << LocalDateTime::now().toIso8601() << " ===\n";
    opened->flush();
    file = std::move(opened);
    return {};
  }

  void write(const Entry& entry) {
    if (!file) return;  // no file could be opened, or it was closed: the proxy works the same
    std::string text;
    text.reserve(entry.direction.size() + entry.label.size() + entry.bytes.size() * 3 + 4);
    text.append(entry.direction).append(" ").append(entry.label).append(" [");
    text.append(ZvtProtocol::hex(entry.bytes)).append("]");
    // The time is when the line was submitted, not when it reaches the file. One entry, one line,
    // whatever label a caller hands in. Flushed line by line: the last lines before a crash are
    // the ones wanted.
    *file << '[' << LocalDateTime::fromTimePoint(entry.time).toIso8601() << "] " << escapeLogText(text)
          << '\n';
    file->flush();
    if (!*file) file->clear();
  }

  void close() {
    if (!file) return;
    file->flush();
    file->close();
    file.reset();
  }
};

namespace {

// Runs `work` on the writer's thread after everything submitted before it, and resumes the caller
// on the loop with its result.
template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> onWriter(asio::thread_pool& writer, Work work) {
  using Result = std::invoke_result_t<Work&>;
  Completion<Result> done;
  asio::post(writer, [work = std::move(work), done]() mutable {
    if constexpr (std::is_void_v<Result>) {
      work();
      // The completion's last handle goes back to the loop with the answer: it owns a timer of the
      // loop's.
      asio::post(loop(), [done = std::move(done)]() mutable { done.complete(); });
    } else {
      asio::post(loop(), [done = std::move(done), result = work()]() mutable {
        done.complete(std::move(result));
      });
    }
  });
  co_return co_await done.wait();
}

}  // namespace

ZvtTrafficLogger::ZvtTrafficLogger() : sink_(std::make_shared<Sink>()) {}

ZvtTrafficLogger::~ZvtTrafficLogger() { writer_.join(); }

std::shared_ptr<ZvtTrafficLogger> ZvtTrafficLogger::create() {
  return std::shared_ptr<ZvtTrafficLogger>(new ZvtTrafficLogger());
}

void ZvtTrafficLogger::logBytes(std::string_view label, ByteSpan bytes, std::string_view direction) {
  _submit(Entry{std::chrono::system_clock::now(), std::string(direction), std::string(label),
                Bytes(bytes.begin(), bytes.end())});
}

void ZvtTrafficLogger::_submit(Entry entry) {
  if (ready_ && ready_->isCompleted() && !chainRunning_) {
    _write(std::move(entry));
    return;
  }
  // The file is being opened: the line waits, in order, for it.
  waiting_.push_back(std::move(entry));
  if (chainRunning_) return;
  chainRunning_ = true;
  spawn([](std::shared_ptr<ZvtTrafficLogger> self) -> asio::awaitable<void> {
    co_await self->_runChain();
  }(shared_from_this()));
}

void ZvtTrafficLogger::_write(Entry entry) {
  asio::post(writer_, [sink = sink_, entry = std::move(entry)] { sink->write(entry); });
}

asio::awaitable<void> ZvtTrafficLogger::_runChain() {
  while (!waiting_.empty()) {
    co_await _ensureReady();
    while (!waiting_.empty()) {
      _write(std::move(waiting_.front()));
      waiting_.pop_front();
    }
  }
  chainRunning_ = false;
  if (chainIdle_) {
    chainIdle_->complete();
    chainIdle_.reset();
  }
}

asio::awaitable<void> ZvtTrafficLogger::_ensureReady() {
  if (ready_) {
    co_await ready_->wait();
    co_return;
  }
  co_await _open(false);
}

asio::awaitable<void> ZvtTrafficLogger::_open(bool truncate) {
  Completion<void> ready;
  ready_ = ready;
  try {
    co_await _setupSink(truncate);
  } catch (...) {
    // The proxy works the same without a log; lines are dropped while there is no file.
    _reportOpenFailure(errorText(std::current_exception()));
  }
  ready.complete();
}

asio::awaitable<void> ZvtTrafficLogger::_setupSink(bool truncate) {
  const auto directory = co_await resolveZvtLogDirectory();
  const std::filesystem::path path(directory.string() + vz::paths::separator() + "zvt_traffic.log");
  // A separate statement: GCC 12 destroys a lambda's captures twice when the lambda is a temporary
  // of the co_await's full expression.
  auto opening = onWriter(writer_, [sink = sink_, path, truncate] { return sink->open(path, truncate); });
  const std::string failure = co_await std::move(opening);
  if (!failure.empty()) {
    _reportOpenFailure(failure);
    co_return;
  }
  openFailureReported_ = false;
  filePath_ = path;
}

void ZvtTrafficLogger::_reportOpenFailure(const std::string& reason) {
  // Once, not for every server start or line: the next success makes it report again.
  if (openFailureReported_) return;
  openFailureReported_ = true;
  debugLog("ZVT traffic log cannot be written, continuing without it: " + reason);
}

asio::awaitable<void> ZvtTrafficLogger::_chainDone() {
  if (!chainRunning_) co_return;
  if (!chainIdle_) chainIdle_.emplace();
  Completion<void> idle = *chainIdle_;
  co_await idle.wait();
}

asio::awaitable<void> ZvtTrafficLogger::drained() {
  auto self = shared_from_this();
  co_await _chainDone();
  auto written = onWriter(writer_, [] {});
  co_await std::move(written);
}

asio::awaitable<void> ZvtTrafficLogger::dispose() {
  auto self = shared_from_this();
  // The writer closes the file after every line handed to it before.
  co_await _chainDone();
  if (ready_) co_await ready_->wait();
  auto closing = onWriter(writer_, [sink = sink_] { sink->close(); });
  co_await std::move(closing);
}

asio::awaitable<void> ZvtTrafficLogger::reset() {
  auto self = shared_from_this();
  co_await dispose();
  co_await _open(true);
}

}  // namespace vz::zvt
