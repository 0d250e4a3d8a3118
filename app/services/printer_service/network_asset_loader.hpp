// Fetches the images of receipt lines: an HTTP GET of an absolute http or https address on the
// engine's HTTP client, accepted only with status 200, within a time limit and a size limit.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vz::app {

class NetworkAssetLoader {
 public:
  static constexpr auto kTimeLimit = std::chrono::seconds(20);
  // A receipt image larger than this is no receipt image (a 576-dot-wide PNG of 2 m of paper is a
  // few hundred kilobytes).
  static constexpr std::size_t kSizeLimit = 16 * 1024 * 1024;

  // The body of the answer. Fails for an address that is not absolute http(s), a status other than
  // 200, a body over the size limit, or no complete answer within the time limit. Failure texts
  // name the server, never the path or query (they can carry access tokens).
  static asio::awaitable<std::vector<std::uint8_t>> load(std::string url);

  // Tests only: HTTPS servers are checked against this authority instead of the system's store.
  static void trustAuthorityForTests(std::filesystem::path caFile);
};

}  // namespace vz::app
