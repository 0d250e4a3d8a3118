// Standard input read on the loop, line by line, without blocking it. A line longer than the
// limit is dropped (and reported) instead of growing without bound.
#pragma once

#include <asio/posix/stream_descriptor.hpp>

#include <cstddef>
#include <functional>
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

  LineReader(int fd, std::size_t maxLineLength, Handlers handlers);
  ~LineReader();
  void start();

 private:
  asio::awaitable<void> _read();
  void _deliver(std::string_view data);

  asio::posix::stream_descriptor input_;
  int originalFlags_;
  std::size_t maxLineLength_;
  Handlers handlers_;
  std::string pending_;
  bool discarding_ = false;  // inside a line that was too long, up to its end
};

}  // namespace vz::headless
