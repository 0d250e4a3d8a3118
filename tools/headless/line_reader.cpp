/*
 * Cuts chunks of any size into lines: pending_ carries an unfinished line from one deliver() to
 * the next, and discarding_ skips the rest of an oversized one up to its line feed. finish()
 * belongs after the last chunk.
 */
#include "tools/headless/line_reader.hpp"

namespace vz::headless {

LineReader::LineReader(std::size_t maxLineLength, Handlers handlers)
    : maxLineLength_(maxLineLength), handlers_(std::move(handlers)) {}

void LineReader::finish() {
  if (!pending_.empty() && !discarding_ && handlers_.line) handlers_.line(pending_);
  pending_.clear();
  if (handlers_.end) handlers_.end();
}

void LineReader::deliver(std::string_view data) {
  while (!data.empty()) {
    auto newline = data.find('\n');
    std::string_view piece = data.substr(0, newline);
    if (!discarding_) {
      // Checked before copying, so pending_ never exceeds the limit. With a limit of 5, "abc"
      // followed by "def\n" makes 6: reported once, then dropped.
      if (pending_.size() + piece.size() > maxLineLength_) {
        discarding_ = true;
        pending_.clear();
        if (handlers_.lineTooLong) handlers_.lineTooLong();
      } else {
        pending_.append(piece);
      }
    }
    if (newline == std::string_view::npos) return;
    if (!discarding_) {
      std::string line = std::move(pending_);
      pending_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (handlers_.line) handlers_.line(line);
    }
    discarding_ = false;
    data.remove_prefix(newline + 1);
  }
}

}  // namespace vz::headless
