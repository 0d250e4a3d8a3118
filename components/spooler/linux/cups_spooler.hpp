// The print spooler on Linux: CUPS through libcups, answering the channel "vavederezo/spooler"
// (contract in channels/spooler.hpp). The scheduler is the one CUPS_SERVER or the client
// configuration names, read afresh for every call.
#pragma once

namespace vz::components {

class CupsSpooler {
 public:
  static void registerComponent();
};

}  // namespace vz::components
