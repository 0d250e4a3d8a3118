// The platform's standard folders, as the product uses them.
#pragma once

#include <filesystem>
#include <optional>

namespace vz::paths {

// The folder of the running executable.
std::filesystem::path executableDir();
// The module's folder: app.so, printer profiles, settings.json. VAVEDEREZO_MODULE_DIR overrides;
// else "data" next to the executable, or on Linux the installed lib/vavederezo/data.
std::filesystem::path dataDir();
// The installation settings of an installed shell (/etc/vavederezo/settings.json on Linux), or
// none when the module comes from a folder (settings.json beside it) or the platform has none.
std::optional<std::filesystem::path> systemSettingsFile();
// Per-user application data: preferences, browser data "user_data". VAVEDEREZO_DATA_DIR overrides.
std::filesystem::path appDataDir();
// The user's documents folder, or none when the platform cannot tell.
std::optional<std::filesystem::path> documentsDir();
// The application-support folder, or none.
std::optional<std::filesystem::path> supportDir();
std::filesystem::path tempDir();
// The platform's path separator as text ("/" here, "\\" on Windows).
const char* separator();

}  // namespace vz::paths
