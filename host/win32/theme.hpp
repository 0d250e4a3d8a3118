// The window frame follows the user's light or dark app mode.
#pragma once

#include <windows.h>

#include <optional>

namespace vz::host {

// The user's "AppsUseLightTheme" (0: dark, otherwise light), or none when it cannot be read.
std::optional<DWORD> readAppsUseLightTheme();
// Sets the window's immersive dark-mode attribute from that value; changes nothing when it is
// missing.
void applyTheme(HWND window);

}  // namespace vz::host
