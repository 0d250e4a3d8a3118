// Where the programs find the application module and the installation settings: data/ beside the
// program (a build tree, an unpacked folder) or the installed layout under prefix/lib/vavederezo.
#pragma once

#include <filesystem>

namespace vz::install_layout {

// The installation settings of an installed shell; updates keep the shop's edits in it.
inline constexpr const char* kSystemSettingsFile = "/etc/vavederezo/settings.json";

// The installed module's folder for a program in prefix/bin: prefix/lib/vavederezo/data.
std::filesystem::path installedDataDir(const std::filesystem::path& executableDir);

// data/ beside the program when that folder exists, else the installed folder. A program whose
// module is missing thus names the installed path it tried.
std::filesystem::path dataDirFor(const std::filesystem::path& executableDir);

}  // namespace vz::install_layout
