/*
 * Draws 16 random bytes and renders them as text; formatting is separate from the random source,
 * so fixed bytes give a repeatable result.
 */
#include "app/services/uuid_v4.hpp"

#include "engine/secure_random.hpp"

namespace vz::app {

std::string newUuidV4() {
  std::array<std::uint8_t, 16> bytes{};
  secureRandomBytes(bytes);
  return formatUuidV4(bytes);
}

std::string formatUuidV4(std::array<std::uint8_t, 16> bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Keeps the low six bits and sets the top two to 10: 0xFF becomes 0xBF, 0x00 becomes 0x80.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace vz::app
