// The printers built into the device the shell runs on (Sunmi, iMin, Ciontek terminals), as the
// device's component lists them on the platform channel "vavederezo/built_in_printers".
//
// Method "listPrinters", no arguments
//   answers a list of {"id": text, "name": text, "type": "sunmi" | "imin" | "ciontek"}, in the
//   device's order; a Sunmi printer's position in it is its index at the Sunmi printer service.
//
// A desktop has no such component: the channel stays unregistered and the list is empty.
#pragma once

#include "engine/channels.hpp"

#include <asio/awaitable.hpp>

#include <string>
#include <vector>

namespace vz {

namespace built_in_printers_channel {
inline constexpr const char* kName = "vavederezo/built_in_printers";
inline constexpr const char* kListPrinters = "listPrinters";
}  // namespace built_in_printers_channel

struct BuiltInPrinter {
  std::string id;
  std::string name;
  std::string type;  // "sunmi", "imin" or "ciontek"
};

class BuiltInPrinters {
 public:
  // Empty where the device has no such component; a malformed answer is an error.
  static asio::awaitable<std::vector<BuiltInPrinter>> list();
};

}  // namespace vz
