#include "engine/debug_log.hpp"

#include <cstdio>
#include <string>

namespace vz {
namespace {

std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> s;
  return s;
}

}  // namespace

void debugLog(std::string_view line) {
  if (sink()) {
    sink()(line);
    return;
  }
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void setDebugLogSink(std::function<void(std::string_view)> s) { sink() = std::move(s); }

}  // namespace vz
