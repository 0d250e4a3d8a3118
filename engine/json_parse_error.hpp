// A JSON text from outside that could not be read: where it broke, never what it said, because
// such texts (settings, preferences, page arguments) can hold passwords and keys.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace vz {

class JsonParseError : public std::runtime_error {
 public:
  // `line` and `column` count from 1; 0 when the place is unknown (a value nested too deeply is
  // refused as its container opens, before a position is at hand).
  JsonParseError(const std::string& reason, std::size_t line, std::size_t column);

  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }

 private:
  std::size_t line_;
  std::size_t column_;
};

}  // namespace vz
