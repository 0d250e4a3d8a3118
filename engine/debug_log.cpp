#include "engine/debug_log.hpp"

#include "engine/log_text.hpp"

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
  // Lines carry outside text (the page's console and arguments, a terminal's documents, device
  // names); escaped here once, so no caller can split or forge an entry.
  std::string text = escapeLogText(line);
  if (sink()) {
    sink()(text);
    return;
  }
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void setDebugLogSink(std::function<void(std::string_view)> s) { sink() = std::move(s); }

}  // namespace vz
