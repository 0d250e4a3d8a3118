/*
 * Makes the bridge secret from 16 random bytes and compares two secrets by collecting their
 * differences.
 */
#include "engine/bridge_secret.hpp"

#include "engine/secure_random.hpp"

#include <array>
#include <cstdint>

namespace vz {

std::string newBridgeSecret() {
  std::array<std::uint8_t, 16> bytes{};
  secureRandomBytes(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string secret;
  for (auto b : bytes) {
    // High half first: byte 0x3F becomes "3f".
    secret.push_back(kHex[b >> 4]);
    secret.push_back(kHex[b & 0x0F]);
  }
  return secret;
}

bool sameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // One differing bit leaves `diff` nonzero for good.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace vz
