#include "host/win32/theme.hpp"

#include <dwmapi.h>

namespace vz::host {
namespace {

constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kAppsUseLightTheme[] = L"AppsUseLightTheme";
// DWMWA_USE_IMMERSIVE_DARK_MODE, newer than the mingw-w64 headers; older systems ignore it.
constexpr DWORD kImmersiveDarkMode = 20;

}  // namespace

std::optional<DWORD> readAppsUseLightTheme() {
  DWORD value = 0;
  DWORD size = sizeof value;
  LSTATUS result = ::RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kAppsUseLightTheme,
                                  RRF_RT_REG_DWORD, nullptr, &value, &size);
  if (result != ERROR_SUCCESS) return std::nullopt;
  return value;
}

void applyTheme(HWND window) {
  auto light = readAppsUseLightTheme();
  if (!light) return;
  BOOL dark = *light == 0 ? TRUE : FALSE;
  ::DwmSetWindowAttribute(window, kImmersiveDarkMode, &dark, sizeof dark);
}

}  // namespace vz::host
