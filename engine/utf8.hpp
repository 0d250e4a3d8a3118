// UTF-8 text read and written one code point at a time, for the places that must look inside
// text (texts for the register, JavaScript literals, parameters from the payment app), and the
// conversions to and from ISO-8859-1 that the card terminal speaks. Strict: overlong forms,
// surrogates and values beyond U+10FFFF are not UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <optional>
#include <string_view>

namespace vz::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct CodePoint {
  char32_t value = kReplacement;
  std::size_t length = 1;  // bytes it took; 1 for a byte that starts no valid sequence
  bool valid = false;
};

// The code point starting at `at` (which must be inside `text`); an invalid byte gives
// U+FFFD, not valid, length 1, so a reader moves on by one byte.
CodePoint decode(std::string_view text, std::size_t at);
void append(std::string& out, char32_t codePoint);
bool isValid(std::string_view text);
// The text with every byte that starts no valid sequence replaced by U+FFFD.
std::string repaired(std::string_view text);

// ISO-8859-1 bytes as UTF-8 text: each byte is the code point of the same value.
std::string fromLatin1(std::string_view bytes);
// UTF-8 text as ISO-8859-1 bytes; none when a character lies outside ISO-8859-1 or the text is not
// UTF-8 (`badAt`, when given, is then set to the byte where that character starts).
std::optional<std::string> toLatin1(std::string_view text, std::size_t* badAt = nullptr);

}  // namespace vz::utf8
