/*
 * Everything that reads multi-byte text here goes through decode(), which takes one sequence and
 * reports its length; callers advance by that length until the end. Since the length is at least 1
 * even for a bad byte, their loops always finish. append() is the encoding counterpart.
 */
#include "engine/utf8.hpp"

#include <cstdint>

namespace vz::utf8 {

CodePoint decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  // C0 and C1 could only begin overlong forms, and F5 upward would exceed U+10FFFF, so they get
  // length 0 like stray continuation bytes.
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0 || at + length > text.size()) return {};
  // The mask keeps the lead byte's payload bits. For E2 82 AC the length is 3 and the mask 0x0F,
  // giving 2, then 0x82, then 0x20AC.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return {};
    value = value << 6 | (byte(at + k) & 0x3F);
  }
  // Indexed by length: the smallest value that needs that many bytes. E0 80 80 decodes to 0, below
  // 0x800, and is refused as overlong.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return {};
  return {value, length, true};
}

// Does not check its argument: a surrogate passed here would come out as three bytes that decode()
// rejects.
void append(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out += char(codePoint);
  } else if (codePoint < 0x800) {
    out += char(0xC0 | (codePoint >> 6));
    out += char(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += char(0xE0 | (codePoint >> 12));
    out += char(0x80 | ((codePoint >> 6) & 0x3F));
    out += char(0x80 | (codePoint & 0x3F));
  } else {
    out += char(0xF0 | (codePoint >> 18));
    out += char(0x80 | ((codePoint >> 12) & 0x3F));
    out += char(0x80 | ((codePoint >> 6) & 0x3F));
    out += char(0x80 | (codePoint & 0x3F));
  }
}

bool isValid(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint next = decode(text, at);
    if (!next.valid) return false;
    at += next.length;
  }
  return true;
}

std::string fromLatin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80) {
      out += c;
    } else {
      // 0xE9 becomes C3 A9: the top two bits go into the lead byte, the low six into the
      // continuation.
      out += char(0xC0 | (b >> 6));
      out += char(0x80 | (b & 0x3F));
    }
  }
  return out;
}

std::optional<std::string> toLatin1(std::string_view text, std::size_t* badAt) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto b = static_cast<std::uint8_t>(text[at]);
    if (b < 0x80) {  // the common case, without decoding
      out += text[at++];
      continue;
    }
    const CodePoint next = decode(text, at);
    if (!next.valid || next.value > 0xFF) {
      if (badAt != nullptr) *badAt = at;
      return std::nullopt;
    }
    out += char(next.value);
    at += next.length;
  }
  return out;
}

std::string repaired(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint next = decode(text, at);
    if (next.valid) {
      out.append(text.substr(at, next.length));
    } else {
      append(out, kReplacement);
    }
    // A bad byte advances by one, so a cut-off E2 82 yields two replacement characters.
    at += next.length;
  }
  return out;
}

}  // namespace vz::utf8
