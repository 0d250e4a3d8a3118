/*
 * Sends an encoded image to the printer channel as binary data, waits for the reply and returns
 * its text, or none when the reply is null.
 */
#include "channels/ciontek.hpp"

namespace vz {

Ciontek& Ciontek::instance() {
  static Ciontek ciontek;
  return ciontek;
}

asio::awaitable<std::optional<std::string>> Ciontek::printImage(std::vector<std::uint8_t> image) const {
  Value arguments{{"image", Value::binary(std::move(image))}};
  Value answer = co_await MethodChannel(ciontek_channel::kName).invoke(ciontek_channel::kPrint, std::move(arguments));
  if (answer.is_null()) co_return std::nullopt;
  co_return textForm(answer);
}

}  // namespace vz
