#include "zvt/zvt_traffic_logger.hpp"

#include "engine/async/spawn.hpp"
#include "engine/debug_log.hpp"
#include "engine/log_text.hpp"
#include "engine/paths.hpp"
#include "zvt/local_date_time.hpp"
#include "zvt/log_paths.hpp"

#include <cerrno>
#include <system_error>

namespace vz::zvt {

std::shared_ptr<ZvtTrafficLogger> ZvtTrafficLogger::create() {
  return std::shared_ptr<ZvtTrafficLogger>(new ZvtTrafficLogger());
}

void ZvtTrafficLogger::logBytes(std::string_view label, ByteSpan bytes, std::string_view direction) {
  std::string text;
  text.reserve(direction.size() + label.size() + bytes.size() * 3 + 4);
  text.append(direction).append(" ").append(label).append(" [");
  text.append(ZvtProtocol::hex(bytes)).append("]");
  _writeLine(std::move(text));
}

void ZvtTrafficLogger::_writeLine(std::string text) {
  // The time is when the line was submitted, not when it reaches the file. One entry, one line,
  // whatever text a caller hands in.
  chain_.push_back("[" + LocalDateTime::now().toIso8601() + "] " + escapeLogText(text));
  if (chainRunning_) return;
  chainRunning_ = true;
  spawn([](std::shared_ptr<ZvtTrafficLogger> self) -> asio::awaitable<void> {
    co_await self->_runChain();
  }(shared_from_this()));
}

asio::awaitable<void> ZvtTrafficLogger::_runChain() {
  while (!chain_.empty()) {
    co_await _ensureReady();
    while (!chain_.empty()) {
      const std::string line = std::move(chain_.front());
      chain_.pop_front();
      if (!sink_) continue;  // no file could be opened: the proxy works the same without a log
      *sink_ << line << '\n';
      sink_->flush();
      if (!*sink_) sink_->clear();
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
  Completion<void> ready;
  ready_ = ready;
  try {
    co_await _setupSink(false);
  } catch (...) {
    // The proxy works the same without a log; lines are dropped while there is no file.
    _reportOpenFailure(errorText(std::current_exception()));
  }
  ready.complete();
}

asio::awaitable<void> ZvtTrafficLogger::_setupSink(bool truncate) {
  const auto directory = co_await resolveZvtLogDirectory();
  const std::filesystem::path path(directory.string() + vz::paths::separator() + "zvt_traffic.log");
  errno = 0;
  auto file = std::make_unique<std::ofstream>(
      path, std::ios::binary | (truncate ? std::ios::trunc : std::ios::app));
  if (!*file) {
    const int error = errno;
    _reportOpenFailure(path.string() + (error != 0 ? ": " + std::generic_category().message(error) : ""));
    co_return;
  }
  openFailureReported_ = false;
  *file << "=== Traffic session " << LocalDateTime::now().toIso8601() << " ===\n";
  file->flush();
  sink_ = std::move(file);
  filePath_ = path;
}

void ZvtTrafficLogger::_reportOpenFailure(const std::string& reason) {
  // Once, not for every server start or line: the next success makes it report again.
  if (openFailureReported_) return;
  openFailureReported_ = true;
  debugLog("ZVT traffic log cannot be written, continuing without it: " + reason);
}

asio::awaitable<void> ZvtTrafficLogger::drained() {
  auto self = shared_from_this();
  if (!chainRunning_) co_return;
  if (!chainIdle_) chainIdle_.emplace();
  Completion<void> idle = *chainIdle_;
  co_await idle.wait();
}

asio::awaitable<void> ZvtTrafficLogger::dispose() {
  auto self = shared_from_this();
  co_await drained();
  auto sink = std::move(sink_);
  if (ready_) co_await ready_->wait();
  if (sink) {
    sink->flush();
    sink->close();
  }
}

asio::awaitable<void> ZvtTrafficLogger::reset() {
  auto self = shared_from_this();
  co_await dispose();
  Completion<void> ready;
  ready_ = ready;
  try {
    co_await _setupSink(true);
  } catch (...) {
    _reportOpenFailure(errorText(std::current_exception()));
  }
  ready.complete();
}

}  // namespace vz::zvt
