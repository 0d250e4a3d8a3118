// The name of a data folder's one shell on Windows: its mutex ("Local\" + name) and its
// message-only window carry it.
#pragma once

#include <filesystem>
#include <string>

namespace vz::win32 {

// "vavederezo-shell-" and 16 hex digits of the folder's path made absolute, in normal form, with
// backslashes, without a trailing one and in lower case (Windows compares paths without case), so
// every spelling of one folder gives one name.
std::wstring shellInstanceName(const std::filesystem::path& folder);

}  // namespace vz::win32
