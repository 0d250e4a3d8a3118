// Standard input cut into lines. A line longer than the limit is dropped (and reported) instead
// of growing without bound. Fed with whatever chunks the platform's reader delivers.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vz::headless {

class LineReader {
 public:
  struct Handlers {
    std::function<void(std::string_view line)> line;
    std::function<void()> lineTooLong;
    std::function<void()> end;  // end of input (or a read error)
  };

  LineReader(std::size_t maxLineLength, Handlers handlers);

  void deliver(std::string_view data);
  // The input ended: a last line without its line feed still counts.
  void finish();

 private:
  std::size_t maxLineLength_;
  Handlers handlers_;
  std::string pending_;
  bool discarding_ = false;  // inside a line that was too long, up to its end
};

// Reads the process's standard input on the loop (without blocking it) into `lines`, from
// start() until the input ends. One implementation per platform.
class StandardInput {
 public:
  explicit StandardInput(LineReader& lines);
  ~StandardInput();
  StandardInput(const StandardInput&) = delete;
  StandardInput& operator=(const StandardInput&) = delete;
  void start();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vz::headless
