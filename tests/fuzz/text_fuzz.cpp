// Any bytes through the UTF-8 and ISO-8859-1 helpers and the log escaping: repairing gives valid
// UTF-8 and keeps valid text as it is, ISO-8859-1 round trips, an escaped log text is one line of
// valid UTF-8 without control characters and does not change when escaped again.
#include "engine/log_text.hpp"
#include "engine/utf8.hpp"
#include "tests/fuzz/fuzz_check.hpp"

#include <string>

namespace {

void checkCodePoints(std::string_view text) {
  std::string rewritten;
  bool allValid = true;
  for (std::size_t at = 0; at < text.size();) {
    const auto point = vz::utf8::decode(text, at);
    FUZZ_CHECK(point.length >= 1 && point.length <= 4 && at + point.length <= text.size());
    if (point.valid) {
      FUZZ_CHECK(point.value <= 0x10FFFF && !(point.value >= 0xD800 && point.value <= 0xDFFF));
      vz::utf8::append(rewritten, point.value);
      FUZZ_CHECK(rewritten.size() >= point.length &&
                 rewritten.compare(rewritten.size() - point.length, point.length, text.substr(at, point.length)) == 0);
    } else {
      FUZZ_CHECK(point.length == 1 && point.value == vz::utf8::kReplacement);
      allValid = false;
    }
    at += point.length;
  }
  FUZZ_CHECK(vz::utf8::isValid(text) == allValid);
  const std::string repaired = vz::utf8::repaired(text);
  FUZZ_CHECK(vz::utf8::isValid(repaired));
  if (allValid) FUZZ_CHECK(repaired == text);
}

void checkLatin1(std::string_view text) {
  const std::string asUtf8 = vz::utf8::fromLatin1(text);
  FUZZ_CHECK(vz::utf8::isValid(asUtf8));
  FUZZ_CHECK(vz::utf8::toLatin1(asUtf8) == std::string(text));
  std::size_t badAt = 0;
  if (auto latin1 = vz::utf8::toLatin1(text, &badAt)) {
    FUZZ_CHECK(vz::utf8::fromLatin1(*latin1) == text);
  } else {
    FUZZ_CHECK(badAt < text.size());
  }
}

void checkLogText(std::string_view text) {
  const std::string escaped = vz::escapeLogText(text);
  FUZZ_CHECK(vz::utf8::isValid(escaped));
  for (std::size_t at = 0; at < escaped.size();) {
    const auto point = vz::utf8::decode(escaped, at);
    const char32_t c = point.value;
    FUZZ_CHECK(c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F) && c != 0x2028 && c != 0x2029);
    at += point.length;
  }
  FUZZ_CHECK(vz::escapeLogText(escaped) == escaped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = vz::fuzz::textOf(data, size);
  checkCodePoints(text);
  checkLatin1(text);
  checkLogText(text);
  return 0;
}
