/*
 * Drives the printer with three commands, feed, bitmap and cut, each a single channel call that
 * finishes once the platform replies; the reply's value is dropped, so a failure reaches the
 * caller as an exception.
 */
#include "channels/imin_printer.hpp"

namespace vz {

IminPrinter& IminPrinter::instance() {
  static IminPrinter printer;
  return printer;
}

asio::awaitable<void> IminPrinter::printAndFeedPaper(std::int64_t height) const {
  Value arguments{{"height", height}};
  co_await MethodChannel(imin_channel::kName).invoke(imin_channel::kPrintAndFeedPaper, std::move(arguments));
}

asio::awaitable<void> IminPrinter::printSingleBitmap(std::vector<std::uint8_t> bitmap) const {
  Value arguments{{"bitmap", Value::binary(std::move(bitmap))}};
  co_await MethodChannel(imin_channel::kName).invoke(imin_channel::kPrintSingleBitmap, std::move(arguments));
}

asio::awaitable<void> IminPrinter::fullCut() const {
  co_await MethodChannel(imin_channel::kName).invoke(imin_channel::kFullCut);
}

}  // namespace vz
