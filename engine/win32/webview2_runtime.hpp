// Whether the embedded browser's runtime (WebView2) is installed, and its version, read from the
// registration its installer leaves with the updater.
#pragma once

#include <optional>
#include <string>

namespace vz::win32 {

// The installed runtime's version text ("120.0.2210.91"), or none.
std::optional<std::string> installedWebView2Version();
// Whether a registered version text names an installed runtime: the updater leaves an empty text
// or "0.0.0.0" behind when the runtime is removed.
bool isInstalledVersion(const std::optional<std::string>& version);

}  // namespace vz::win32
