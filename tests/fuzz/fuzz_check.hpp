// What every fuzz target uses: the entry point libFuzzer calls, and the check that stops the run
// with the promise that broke (the input is what libFuzzer, or the corpus replay, then keeps).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vz::fuzz {

[[noreturn]] inline void broken(const char* promise, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, promise);
  std::abort();
}

// The same, with what the decoder gave (a text of ours, a document we wrote) for the report.
[[noreturn]] inline void broken(const char* promise, std::string_view shown, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: broken promise: %s:\n%.*s\n", file, line, promise, static_cast<int>(shown.size()),
               shown.data());
  std::abort();
}

inline std::span<const std::uint8_t> bytesOf(const std::uint8_t* data, std::size_t size) { return {data, size}; }
inline std::string_view textOf(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace vz::fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::vz::fuzz::broken(#condition, __FILE__, __LINE__))
// FUZZ_CHECK that also prints `shown` when the promise breaks.
#define FUZZ_CHECK_SHOWING(condition, shown) \
  ((condition) ? static_cast<void>(0) : ::vz::fuzz::broken(#condition, (shown), __FILE__, __LINE__))
