// Base64 as the page sends image files: the standard alphabet with "=" padding, nothing else.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vz::app {

// Fails with a text saying what is wrong on any character outside the alphabet (blanks and line breaks
// included), a length that is not a multiple of four, misplaced padding or non-zero padding bits.
std::vector<std::uint8_t> decodeBase64(std::string_view text);

}  // namespace vz::app
