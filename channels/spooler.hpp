// The print spooler as the module sees it: the contract of the platform channel "vavederezo/spooler"
// and its typed wrapper. One component answers it per platform (CUPS on Linux, the Windows print
// spooler on Windows); both follow exactly what is written here.
//
// Method "listPrinters", no arguments
//   answers a list of texts: the names of the installed printers (queues), in the spooler's own
//   order. No printers: an empty list.
//   fails with PlatformException "SpoolerUnavailable" when the spooler cannot be reached.
//
// Method "printRaw", arguments {"printerName": text, "data": bytes, "documentName": text}
//   sends `data` unchanged (no filter, no driver: the RAW data type) as one job to the printer of
//   that name; `documentName` is what the spooler shows in its queue.
//   answers true when the spooler accepted the job, false when it refused it. Whether the printer
//   then prints is the spooler's business (a job held while the printer is off still counts as
//   accepted).
//   fails with PlatformException "NoSuchPrinter" when the name is empty or the spooler has no such
//   printer, "SpoolerUnavailable" when the spooler cannot be reached, "bad_arguments" when an
//   argument is missing or has the wrong type.
//
// Both methods may take a while (the spooler can be remote); they never block the loop.
#pragma once

#include "engine/channels.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vz {

namespace spooler_channel {
inline constexpr const char* kName = "vavederezo/spooler";
inline constexpr const char* kListPrinters = "listPrinters";
inline constexpr const char* kPrintRaw = "printRaw";
inline constexpr const char* kNoSuchPrinter = "NoSuchPrinter";
inline constexpr const char* kSpoolerUnavailable = "SpoolerUnavailable";
}  // namespace spooler_channel

class Spooler {
 public:
  asio::awaitable<std::vector<std::string>> listPrinters() const;
  asio::awaitable<bool> printRaw(std::string printerName, std::vector<std::uint8_t> data,
                                 std::string documentName) const;
};

}  // namespace vz
