/*
 * Each printer operation packs its arguments into a map and sends it through callSunmi as one call
 * on the service's channel. Nothing is remembered between calls, so modes such as bold or
 * alignment live in the service and the order of the calls decides what they affect. Where the
 * service's answer is of no use to the caller, it is still awaited and then dropped, so a failed
 * call surfaces as an exception.
 */
#include "channels/sunmi_printer.hpp"

namespace vz {
namespace {

// The error-correction level of every QR code the receipts print.
constexpr int kQrErrorLevel = 3;

asio::awaitable<Value> callSunmi(const char* method, Value arguments = nullptr) {
  co_return co_await MethodChannel(sunmi_channel::kName).invoke(method, std::move(arguments));
}

// Makes the vector a binary value, which Value keeps apart from a list of numbers.
Value bytesValue(std::vector<std::uint8_t> bytes) { return Value::binary(std::move(bytes)); }

}  // namespace

asio::awaitable<bool> SunmiPrinter::initPrinter() {
  Value answer = co_await callSunmi(sunmi_channel::kInitPrinter);
  // An answer that is not a boolean, null included, reads as false.
  co_return answer.is_boolean() && answer.get<bool>();
}

asio::awaitable<void> SunmiPrinter::enterTransactionBuffer() {
  Value arguments{{"clear", true}};
  co_await callSunmi(sunmi_channel::kEnterBuffer, std::move(arguments));
}

asio::awaitable<void> SunmiPrinter::exitTransactionBuffer() {
  Value arguments{{"clear", true}};
  co_await callSunmi(sunmi_channel::kExitBuffer, std::move(arguments));
}

asio::awaitable<std::optional<std::string>> SunmiPrinter::getStatus() {
  Value answer = co_await callSunmi(sunmi_channel::kGetStatus);
  if (answer.is_null()) co_return std::nullopt;
  // A status of another type than text is converted here and not rejected; null was handled above.
  co_return textForm(answer);
}

asio::awaitable<bool> SunmiPrinter::bindPrinter(std::int64_t index) {
  Value arguments{{"index", index}};
  Value answer = co_await callSunmi(sunmi_channel::kBindPrinter, std::move(arguments));
  co_return answer.is_boolean() && answer.get<bool>();
}

asio::awaitable<void> SunmiPrinter::printImage(std::vector<std::uint8_t> bitmap) {
  Value arguments{{"bitmap", bytesValue(std::move(bitmap))}};
  co_await callSunmi(sunmi_channel::kPrintImage, std::move(arguments));
}

asio::awaitable<void> SunmiPrinter::cutPaper() { co_await callSunmi(sunmi_channel::kCutPaper); }

asio::awaitable<void> SunmiPrinter::lineWrap(std::int64_t lines) {
  Value arguments{{"lines", lines}};
  co_await callSunmi(sunmi_channel::kLineWrap, std::move(arguments));
}

asio::awaitable<void> SunmiPrinter::setBold(bool bold) {
  // ESC E n: emphasis on (1) or off (0), for services that pass raw bytes on as they are.
  std::vector<std::uint8_t> escE{0x1B, 0x45, static_cast<std::uint8_t>(bold ? 0x01 : 0x00)};
  // The same switch travels twice: bold = true sends the flag true with the bytes 1B 45 01, false
  // sends false with 1B 45 00.
  Value arguments{{"bold", bold}, {"raw", bytesValue(std::move(escE))}};
  co_await callSunmi(sunmi_channel::kSetBold, std::move(arguments));
}

asio::awaitable<void> SunmiPrinter::setAlignment(SunmiAlignment alignment) {
  // The enumerator's number is what goes over the channel (center sends 1), so the enum must not
  // be renumbered.
  Value arguments{{"alignment", static_cast<int>(alignment)}};
  co_await callSunmi(sunmi_channel::kSetAlignment, std::move(arguments));
}

asio::awaitable<void> SunmiPrinter::setFontSize(std::int64_t size) {
  Value arguments{{"size", size}};
  co_await callSunmi(sunmi_channel::kSetFontSize, std::move(arguments));
}

asio::awaitable<void> SunmiPrinter::printText(std::string text) {
  // The line feed is added here, so callers pass the line without one: "Total" goes out as
  // "Total\n", an empty text as a bare line feed.
  Value arguments{{"text", std::move(text) + "\n"}};
  co_await callSunmi(sunmi_channel::kPrintText, std::move(arguments));
}

asio::awaitable<void> SunmiPrinter::printDivider() { co_await callSunmi(sunmi_channel::kPrintDivider); }

asio::awaitable<void> SunmiPrinter::printQrCode(std::string data, std::int64_t moduleSize) {
  Value arguments{{"data", std::move(data)}, {"moduleSize", moduleSize}, {"errorLevel", kQrErrorLevel}};
  co_await callSunmi(sunmi_channel::kPrintQrCode, std::move(arguments));
}

}  // namespace vz
