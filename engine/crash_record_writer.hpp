// Writes the lines of a crash record without allocating, for the fatal-signal handler on Linux and
// the unhandled-exception filter on Windows: both run in a process whose heap may be broken.
// `Sink` writes bytes to the record file with the platform's own call (retrying short writes).
#pragma once

#include <cstddef>
#include <cstring>

namespace vz {

template <typename Sink>
class CrashRecordWriter {
 public:
  explicit CrashRecordWriter(Sink sink) : sink_(sink) {}

  void text(const char* s) { sink_.write(s, std::strlen(s)); }
  void bytes(const char* data, std::size_t n) { sink_.write(data, n); }
  void decimal(long long value) {
    char buffer[24];
    int i = sizeof(buffer);
    bool negative = value < 0;
    unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
      buffer[--i] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    if (negative) buffer[--i] = '-';
    bytes(buffer + i, sizeof(buffer) - i);
  }
  // Sixteen hex digits, with "0x" in front unless `prefix` is false.
  void hex(unsigned long long value, bool prefix = true) {
    char buffer[18] = {'0', 'x'};
    for (int i = 0; i < 16; ++i) buffer[17 - i] = "0123456789abcdef"[(value >> (4 * i)) & 0xF];
    if (prefix) {
      bytes(buffer, sizeof(buffer));
    } else {
      bytes(buffer + 2, 16);
    }
  }

 private:
  Sink sink_;
};

}  // namespace vz
