/*
 * Answers the method channels of a built-in printer without any hardware. A device description
 * picked by kind decides which channel is served and which methods it accepts. A call on that
 * channel is checked against the accepted methods, passed to the report callback in readable form,
 * and then given a fixed answer. A second handler lists the same device as the one built-in
 * printer.
 */
#include "tools/device_printer_simulator/device_printer_simulator.hpp"

#include "channels/built_in_printers.hpp"
#include "channels/ciontek.hpp"
#include "channels/imin_printer.hpp"
#include "channels/sunmi_printer.hpp"
#include "engine/channels.hpp"

#include <memory>
#include <set>

namespace vz::tools {
namespace {

// Bytes up to this many are shown whole.
constexpr std::size_t kShownBytes = 16;

// The arguments as the report shows them: bytes as text, everything else as it came.
Value described(const Value& value) {
  // The function calls itself for maps and lists, so bytes nested at any depth are shortened too,
  // while keys and order within lists are kept.
  if (value.is_binary()) return describeBytes(value);
  if (value.is_object()) {
    Value out = Value::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = described(it.value());
    return out;
  }
  if (value.is_array()) {
    Value out = Value::array();
    for (const auto& item : value) out.push_back(described(item));
    return out;
  }
  return value;
}

// The plain pointers are not owned, so they must refer to text that lives as long as the program,
// such as literals. A method missing from the set is refused by the handler.
struct Device {
  const char* service;
  const char* channel;
  std::set<std::string> methods;
  const char* builtInName;
};

Device deviceOf(DevicePrinterKind kind) {
  namespace s = sunmi_channel;
  switch (kind) {
    case DevicePrinterKind::imin:
      return {"imin", imin_channel::kName,
              {imin_channel::kPrintAndFeedPaper, imin_channel::kPrintSingleBitmap, imin_channel::kFullCut},
              "iMin built-in printer (simulated)"};
    case DevicePrinterKind::ciontek:
      return {"ciontek", ciontek_channel::kName, {ciontek_channel::kPrint}, "Ciontek built-in printer (simulated)"};
    case DevicePrinterKind::sunmi:
      // Leaves the switch for the return below, so the function returns a device on every path.
      break;
  }
  return {"sunmi",
          s::kName,
          {s::kInitPrinter, s::kEnterBuffer, s::kExitBuffer, s::kGetStatus, s::kBindPrinter, s::kPrintImage,
           s::kCutPaper, s::kLineWrap, s::kSetBold, s::kSetAlignment, s::kSetFontSize, s::kPrintText,
           s::kPrintDivider, s::kPrintQrCode},
          "Sunmi built-in printer (simulated)"};
}

}  // namespace

// The match is exact and case-sensitive: "Sunmi" gives no kind.
std::optional<DevicePrinterKind> parseDevicePrinterKind(const std::string& text) {
  if (text == "sunmi") return DevicePrinterKind::sunmi;
  if (text == "imin") return DevicePrinterKind::imin;
  if (text == "ciontek") return DevicePrinterKind::ciontek;
  return std::nullopt;
}

// Three bytes give "1B 45 01". With 20 bytes the first 16 are shown, followed by " ... (20
// bytes)"; exactly 16 get no suffix, and an empty value gives an empty string.
std::string describeBytes(const Value& binary) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto& bytes = binary.get_binary();
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < kShownBytes; ++i) {
    if (i != 0) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  if (bytes.size() > kShownBytes) out += " ... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

void installDevicePrinterSimulator(DevicePrinterOptions options, std::function<void(const Value&)> report) {
  // The handlers run long after this function has returned, so they share ownership of the device,
  // status and callback instead of referring to locals.
  auto device = std::make_shared<Device>(deviceOf(options.kind));
  auto status = std::make_shared<std::string>(options.sunmiStatus);
  auto sink = std::make_shared<std::function<void(const Value&)>>(std::move(report));

  channels().setMethodHandler(
      device->channel, [device, status, sink](const std::string& method, const Value& arguments) -> asio::awaitable<Value> {
        // This check comes before the report, so a refused method leaves no line there; the caller
        // gets the exception when it awaits the answer.
        if (device->methods.count(method) == 0) {
          throw PlatformException("Unimplemented", std::string("the ") + device->service + " printer has no method " + method);
        }
        (*sink)(Value{{"devicePrinter", {{"service", device->service}, {"method", method}, {"arguments", described(arguments)}}}});
        // The report has already been made at this point. Status answers with the configured text,
        // init and bind with true, and other accepted methods with null.
        if (method == sunmi_channel::kGetStatus) co_return *status;
        if (method == sunmi_channel::kInitPrinter || method == sunmi_channel::kBindPrinter) co_return true;
        co_return nullptr;
      });
  // Listing is not reported, since it is no printer operation. The service name serves as both id
  // and type of the entry.
  channels().setMethodHandler(built_in_printers_channel::kName,
                              [device](const std::string& method, const Value&) -> asio::awaitable<Value> {
                                if (method != built_in_printers_channel::kListPrinters) {
                                  throw MissingImplementation(method, built_in_printers_channel::kName);
                                }
                                co_return Value::array(
                                    {Value{{"id", device->service}, {"name", device->builtInName}, {"type", device->service}}});
                              });
}

}  // namespace vz::tools
