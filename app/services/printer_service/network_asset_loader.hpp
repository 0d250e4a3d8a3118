// Fetches the images of receipt lines: an HTTP GET of an absolute http or https address, accepted
// only with status 200, within a time limit and a size limit.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vz::app {

class NetworkAssetLoader {
 public:
  static constexpr auto kTimeLimit = std::chrono::seconds(20);
  // A receipt image larger than this is no receipt image.
  static constexpr std::size_t kSizeLimit = 16 * 1024 * 1024;

  // The body of the answer; fails for an address that is not absolute http(s), a status other than
  // 200, a body over the size limit, or no complete answer within the time limit.
  static asio::awaitable<std::vector<std::uint8_t>> load(std::string url);
};

}  // namespace vz::app
