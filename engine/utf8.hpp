// UTF-8 text read and written one code point at a time, for the places that must look inside
// text (texts for the register, JavaScript literals, parameters from the payment app). Strict:
// overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
#pragma once

#include <cstddef>
#include <string>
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

}  // namespace vz::utf8
