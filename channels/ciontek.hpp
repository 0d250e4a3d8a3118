// The built-in printer of a Ciontek device on the platform channel "ciontek" (Ciontek devices only;
// elsewhere every call fails with MissingImplementation).
#pragma once

#include "engine/channels.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz {

namespace ciontek_channel {
inline constexpr const char* kName = "ciontek";
inline constexpr const char* kPrint = "print";  // {"image": bytes}; answers an optional text
}  // namespace ciontek_channel

class Ciontek {
 public:
  static Ciontek& instance();

  // Prints the encoded image; the device's answer text, if any.
  asio::awaitable<std::optional<std::string>> printImage(std::vector<std::uint8_t> image) const;
};

}  // namespace vz
