// Any text through the base64 decoder: it either fails with a runtime_error naming a place (never
// quoting the text), or the text is the one encoding of what it decoded to; and any bytes,
// encoded, decode to themselves.
#include "app/services/printer_service/base64.hpp"
#include "tests/fuzz/outside_text_checks.hpp"

#include <stdexcept>
#include <string>

namespace {

// The standard encoding with padding, written plainly as the reference.
std::string base64Of(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t group = std::uint32_t(bytes[at]) << 16;
    if (n > 1) group |= std::uint32_t(bytes[at + 1]) << 8;
    if (n > 2) group |= bytes[at + 2];
    for (std::size_t i = 0; i < 4; ++i) out += i <= n ? kAlphabet[(group >> (18 - 6 * i)) & 0x3F] : '=';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = vz::fuzz::textOf(data, size);
  try {
    const auto decoded = vz::app::decodeBase64(text);
    FUZZ_CHECK(base64Of(decoded) == text);
  } catch (const std::runtime_error& error) {
    FUZZ_CHECK(std::string_view(error.what()).starts_with("Invalid base64 "));
    FUZZ_CHECK(vz::fuzz::isOurWording(error.what()));
  }
  const auto bytes = vz::fuzz::bytesOf(data, size);
  FUZZ_CHECK(vz::app::decodeBase64(base64Of(bytes)) == std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return 0;
}
