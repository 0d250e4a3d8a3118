// The traffic log: one line per chunk read from or written to a register, with a timestamp, the
// direction, a label and the bytes in hex. A diagnostic record for people; nothing reads it back.
// Lines are queued and written in order after the protocol step that produced them, so logging
// never delays an answer to the register.
#pragma once

#include "engine/async/completion.hpp"
#include "zvt/zvt_protocol.hpp"

#include <asio/awaitable.hpp>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vz::zvt {

class ZvtTrafficLogger : public std::enable_shared_from_this<ZvtTrafficLogger> {
 public:
  static std::shared_ptr<ZvtTrafficLogger> create();

  // Closes the current file, then starts it afresh (truncated) with a header line.
  asio::awaitable<void> reset();
  // Queues "IN from client [06 01 07 …]"; returns at once.
  void logBytes(std::string_view label, ByteSpan bytes, std::string_view direction);
  // Closes the file once the queued lines are written. Lines queued afterwards are dropped until
  // the next reset.
  asio::awaitable<void> dispose();

  // Completes when every line queued so far has been written (tests, shutdown).
  asio::awaitable<void> drained();
  // The file being written, once it has been opened.
  const std::optional<std::filesystem::path>& filePath() const { return filePath_; }

  asio::awaitable<void> _setupSink(bool truncate = false);
  void _writeLine(std::string text);

 private:
  ZvtTrafficLogger() = default;
  asio::awaitable<void> _ensureReady();
  asio::awaitable<void> _runChain();
  void _reportOpenFailure(const std::string& reason);

  std::optional<Completion<void>> ready_;
  std::unique_ptr<std::ofstream> sink_;
  std::optional<std::filesystem::path> filePath_;
  std::deque<std::string> chain_;
  bool chainRunning_ = false;
  std::optional<Completion<void>> chainIdle_;
  bool openFailureReported_ = false;
};

}  // namespace vz::zvt
