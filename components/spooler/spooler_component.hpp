// The channel side of a print spooler component, shared by the platforms: it reads the module's
// arguments, runs the platform's calls one after the other on the spooler's own thread (never on
// the loop), and answers as channels/spooler.hpp promises. A platform supplies the two calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vz::components {

struct SpoolerJobOutcome {
  bool accepted = false;
  std::string problem;  // why the spooler refused the job
};

struct SpoolerBackend {
  std::string name;  // as log lines name it: "CUPS", "The Windows print spooler"
  // Both run on the spooler's thread and see only copies of the module's arguments. They throw
  // PlatformException "NoSuchPrinter" / "SpoolerUnavailable" as the channel's contract says.
  std::function<std::vector<std::string>()> listPrinters;
  std::function<SpoolerJobOutcome(const std::string& printerName, const std::vector<std::uint8_t>& data,
                                  const std::string& documentName)>
      printRaw;
};

// Answers the channel "vavederezo/spooler" with `backend`.
void registerSpoolerChannel(SpoolerBackend backend);

}  // namespace vz::components
