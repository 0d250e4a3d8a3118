// Checks for errors and log lines made from outside text: they name a place, never an excerpt.
#pragma once

#include "tests/fuzz/fuzz_check.hpp"

#include <string_view>

namespace vz::fuzz {

// Our messages (and the JSON parser's wording that they keep) are written with letters, digits,
// blanks and a little punctuation. A message holding any other byte (a control character, a byte
// above 7-bit ASCII, one of = # & ? ! @ ~ ^ | ` $ %) holds a piece of the input. A check that
// looks for the input's own runs in the message instead cannot work under libFuzzer: it learns the
// texts that code compares and soon feeds the messages' wording back as input.
inline bool isWordingByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view(" ,.;:'\"()[]{}<>-_/+*\\").find(static_cast<char>(c)) != std::string_view::npos;
}

inline bool isOurWording(std::string_view message) {
  for (unsigned char c : message) {
    if (!isWordingByte(c)) return false;
  }
  return true;
}

}  // namespace vz::fuzz
