// The built-in printer of a Sunmi device, reached through its printer service on the platform
// channel "sunmi_printer". One channel call per operation; callers await each before the next, so
// the service sees the operations in order. The service exists on Sunmi devices only: elsewhere
// every call fails with MissingImplementation.
#pragma once

#include "engine/channels.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz {

namespace sunmi_channel {
inline constexpr const char* kName = "sunmi_printer";
// Method names, with the arguments the service gets.
inline constexpr const char* kInitPrinter = "initPrinter";              // none; answers a boolean
inline constexpr const char* kEnterBuffer = "enterPrinterBuffer";       // {"clear": true}
inline constexpr const char* kExitBuffer = "exitPrinterBuffer";         // {"clear": true}
inline constexpr const char* kGetStatus = "getStatus";                  // none; answers the status text
inline constexpr const char* kBindPrinter = "bindPrinter";              // {"index": integer}; a boolean
inline constexpr const char* kPrintImage = "printImage";                // {"bitmap": bytes}
inline constexpr const char* kCutPaper = "cutPaper";                    // none
inline constexpr const char* kLineWrap = "lineWrap";                    // {"lines": integer}
inline constexpr const char* kSetBold = "setBold";                      // {"bold": bool, "raw": ESC E n}
inline constexpr const char* kSetAlignment = "setAlignment";            // {"alignment": 0 left, 1 centre, 2 right}
inline constexpr const char* kSetFontSize = "setFontSize";              // {"size": integer}
inline constexpr const char* kPrintText = "printText";                  // {"text": the text and "\n"}
inline constexpr const char* kPrintDivider = "printDivider";            // none
inline constexpr const char* kPrintQrCode = "printQRCode";              // {"data", "moduleSize", "errorLevel"}
}  // namespace sunmi_channel

enum class SunmiAlignment { left = 0, center = 1, right = 2 };

class SunmiPrinter {
 public:
  static asio::awaitable<bool> initPrinter();
  static asio::awaitable<void> enterTransactionBuffer();
  static asio::awaitable<void> exitTransactionBuffer();
  // "READY" when the printer can print; none when the service answers null.
  static asio::awaitable<std::optional<std::string>> getStatus();
  static asio::awaitable<bool> bindPrinter(std::int64_t index);
  static asio::awaitable<void> printImage(std::vector<std::uint8_t> bitmap);
  static asio::awaitable<void> cutPaper();
  static asio::awaitable<void> lineWrap(std::int64_t lines);
  // On: the bold flag and ESC E 1; off: the flag and ESC E 0.
  static asio::awaitable<void> setBold(bool bold);
  static asio::awaitable<void> setAlignment(SunmiAlignment alignment);
  static asio::awaitable<void> setFontSize(std::int64_t size);
  // The service prints the text and its line feed, then initialises the printer again (alignment,
  // emphasis and size go back to their defaults).
  static asio::awaitable<void> printText(std::string text);
  static asio::awaitable<void> printDivider();
  static asio::awaitable<void> printQrCode(std::string data, std::int64_t moduleSize);
};

}  // namespace vz
