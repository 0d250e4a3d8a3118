// Tells the shop at start when the installation's settings file could not be used: the shell then
// runs on its defaults, which the debug console says too, but a counter PC shows no console.
#pragma once

namespace vz::host {

inline constexpr wchar_t kSettingsNoticeTitle[] = L"Vavederezo settings";

// A message box naming the file and the place of the fault, when there is one. Waits until it is
// closed; the engine's loop keeps running meanwhile (the box runs a modal loop of Windows).
void showSettingsNotice();

}  // namespace vz::host
