// Stand-ins for the built-in printers of Sunmi, iMin and Ciontek devices, for the headless runner
// and tests only (never linked into the vavederezo host). The simulated device lists its printer
// on "vavederezo/built_in_printers", answers its printer service's channel, and reports every
// operation it receives, in order, as {"devicePrinter": {"service", "method", "arguments"}}.
// Bytes show as hex ("1B 45 01"); long ones only their start and their length.
#pragma once

#include "engine/value.hpp"

#include <functional>
#include <optional>
#include <string>

namespace vz::tools {

enum class DevicePrinterKind { sunmi, imin, ciontek };

// "sunmi", "imin", "ciontek"; none for anything else.
std::optional<DevicePrinterKind> parseDevicePrinterKind(const std::string& text);

struct DevicePrinterOptions {
  DevicePrinterKind kind = DevicePrinterKind::sunmi;
  std::string sunmiStatus = "READY";  // what the Sunmi service answers when asked for its status
};

// Registers the simulated device (replacing whatever answered those channels); `report` gets each
// operation's line.
void installDevicePrinterSimulator(DevicePrinterOptions options, std::function<void(const Value&)> report);

// The text form of the bytes as the reports show them.
std::string describeBytes(const Value& binary);

}  // namespace vz::tools
