// The runner's protocol: each input line is one bridge call, {"id": N, "call": name, "args": [...]}
// with an optional "origin"; each call answers one line, {"id": N, "reply": value} or
// {"id": N, "error": text}, as soon as it finishes. Calls run side by side.
#pragma once

#include "engine/value.hpp"
#include "tools/headless/pipe_browser_platform.hpp"

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vz::headless {

class HeadlessSession {
 public:
  explicit HeadlessSession(PipeBrowserPlatform& platform) : platform_(platform) {}

  // Starts the call a line asks for; a malformed line answers an error line at once.
  void handleLine(std::string_view line);
  void handleLineTooLong();
  int runningCalls() const { return runningCalls_; }

 private:
  asio::awaitable<void> _run(Value id, std::string name, Value arguments,
                             std::optional<std::string> origin);

  PipeBrowserPlatform& platform_;
  int runningCalls_ = 0;
};

}  // namespace vz::headless
