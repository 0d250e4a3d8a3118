// The permissions component on the Linux desktop, channel "vavederezo/permissions". A desktop
// session has no per-application prompts (location included): every request is answered
// "granted", and what the page may use is decided by the browser's own permission requests.
#pragma once

namespace vz::components {

class DesktopPermissions {
 public:
  static void registerComponent();
};

}  // namespace vz::components
