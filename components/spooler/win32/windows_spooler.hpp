// The print spooler on Windows: the installed printers and raw jobs through winspool, answering
// the channel "vavederezo/spooler" (contract in channels/spooler.hpp) exactly as CUPS does on Linux.
#pragma once

namespace vz::win32 {
class ComponentRegistrar;
}

namespace vz::components {

class WindowsSpooler {
 public:
  // The host registers it through the engine's registrar; the headless runner directly.
  static void registerWithRegistrar(win32::ComponentRegistrar& registrar);
  static void registerComponent();
};

}  // namespace vz::components
