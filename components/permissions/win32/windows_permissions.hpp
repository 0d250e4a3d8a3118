// The permissions component on Windows, channel "vavederezo/permissions". A desktop program gets
// no per-request prompt; what Windows lets the user switch off is location (Settings > Privacy >
// Location), so a request for "location" answers "denied" where that switch is off or cannot be
// read, and "granted" otherwise.
#pragma once

#include <optional>
#include <string>

namespace vz::win32 {
class ComponentRegistrar;
}

namespace vz::components {

class WindowsPermissions {
 public:
  static void registerWithRegistrar(win32::ComponentRegistrar& registrar);
  // "granted" or "denied" for a permission's name.
  static std::string status(const std::string& permission);
};

}  // namespace vz::components
