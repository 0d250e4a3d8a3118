// The built-in printer of an iMin device on the platform channel "imin_printer" (iMin devices only;
// elsewhere every call fails with MissingImplementation).
#pragma once

#include "engine/channels.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <vector>

namespace vz {

namespace imin_channel {
inline constexpr const char* kName = "imin_printer";
inline constexpr const char* kPrintAndFeedPaper = "printAndFeedPaper";  // {"height": integer}
inline constexpr const char* kPrintSingleBitmap = "printSingleBitmap";  // {"bitmap": bytes}
inline constexpr const char* kFullCut = "fullCut";                      // none
}  // namespace imin_channel

class IminPrinter {
 public:
  static IminPrinter& instance();

  asio::awaitable<void> printAndFeedPaper(std::int64_t height) const;
  asio::awaitable<void> printSingleBitmap(std::vector<std::uint8_t> bitmap) const;
  asio::awaitable<void> fullCut() const;
};

}  // namespace vz
