// Version-4 UUIDs from the operating system's secure random source, in the 36-character
// lower-case text form ("xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx").
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vz::app {

std::string newUuidV4();
// Sets the version and variant bits in `bytes` and writes them in the 8-4-4-4-12 grouping.
std::string formatUuidV4(std::array<std::uint8_t, 16> bytes);

}  // namespace vz::app
