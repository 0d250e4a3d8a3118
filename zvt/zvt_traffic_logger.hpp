// The traffic log: one line per chunk read from or written to a register, with a timestamp, the
// direction, a label and the bytes in hex. A diagnostic record for people; nothing reads it back.
// The file is written on a thread of its own, in the order the lines were submitted: a disk that
// holds a write up (a drive spinning up, a full journal) never delays an answer to the register,
// and formatting a line costs the loop no more than copying its bytes.
#pragma once

#include "engine/async/completion.hpp"
#include "zvt/zvt_protocol.hpp"

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vz::zvt {

class ZvtTrafficLogger : public std::enable_shared_from_this<ZvtTrafficLogger> {
 public:
  static std::shared_ptr<ZvtTrafficLogger> create();
  // Waits for the lines still on their way to the file.
  ~ZvtTrafficLogger();

  // Closes the current file, then starts it afresh (truncated) with a header line.
  asio::awaitable<void> reset();
  // Submits "IN from client [06 01 07 …]"; returns at once.
  void logBytes(std::string_view label, ByteSpan bytes, std::string_view direction);
  // Closes the file once the submitted lines are written. Lines submitted afterwards are dropped
  // until the next reset.
  asio::awaitable<void> dispose();

  // Completes when every line submitted so far has been written (tests, shutdown).
  asio::awaitable<void> drained();
  // The file being written, once it has been opened.
  const std::optional<std::filesystem::path>& filePath() const { return filePath_; }

 private:
  // A line as submitted: formatted on the writer's thread.
  struct Entry {
    std::chrono::system_clock::time_point time;
    std::string direction;
    std::string label;
    Bytes bytes;
  };
  // The open file; only the writer's thread touches it.
  struct Sink;

  ZvtTrafficLogger();
  void _submit(Entry entry);
  // Hands the line to the writer, behind every line before it.
  void _write(Entry entry);
  asio::awaitable<void> _ensureReady();
  // Opens the file (appending, or `truncate`d); lines wait for it meanwhile.
  asio::awaitable<void> _open(bool truncate);
  asio::awaitable<void> _runChain();
  // Completes once the lines waiting for the file have gone to the writer.
  asio::awaitable<void> _chainDone();
  asio::awaitable<void> _setupSink(bool truncate);
  void _reportOpenFailure(const std::string& reason);

  std::shared_ptr<Sink> sink_;
  asio::thread_pool writer_{1};
  std::optional<Completion<void>> ready_;
  std::optional<std::filesystem::path> filePath_;
  // Lines waiting for the file to be opened (the first lines before any reset).
  std::deque<Entry> waiting_;
  bool chainRunning_ = false;
  std::optional<Completion<void>> chainIdle_;
  bool openFailureReported_ = false;
};

}  // namespace vz::zvt
