#include "host/win32/settings_notice.hpp"

#include "engine/settings.hpp"
#include "engine/win32/utf.hpp"

#include <windows.h>

#include <string>

namespace vz::host {

void showSettingsNotice() {
  const std::string& problem = InstallationSettings::current().problem();
  if (problem.empty()) return;
  const std::wstring text = win32::toUtf16(
      problem + ".\n\nVavederezo runs with its default settings until the file is corrected.");
  ::MessageBoxW(nullptr, text.c_str(), kSettingsNoticeTitle, MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

}  // namespace vz::host
