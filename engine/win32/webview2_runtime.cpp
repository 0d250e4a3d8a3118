#include "engine/win32/webview2_runtime.hpp"

#include "engine/win32/utf.hpp"

#include <windows.h>

namespace vz::win32 {
namespace {

// The runtime's client id with the updater.
constexpr wchar_t kClientKey[] =
    L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::optional<std::string> registeredVersion(HKEY root, const std::wstring& key) {
  wchar_t buffer[128] = {};
  DWORD size = sizeof buffer;
  if (::RegGetValueW(root, key.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return toUtf8(buffer);
}

}  // namespace

bool isInstalledVersion(const std::optional<std::string>& version) {
  return version && !version->empty() && *version != "0.0.0.0";
}

std::optional<std::string> installedWebView2Version() {
  // Per machine (the 32-bit view of the registry on 64-bit Windows, the only one on 32-bit), then
  // per user.
  const std::pair<HKEY, std::wstring> places[] = {
      {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node\\") + kClientKey},
      {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\") + kClientKey},
      {HKEY_CURRENT_USER, std::wstring(L"Software\\") + kClientKey},
  };
  for (const auto& [root, key] : places) {
    auto version = registeredVersion(root, key);
    if (isInstalledVersion(version)) return version;
  }
  return std::nullopt;
}

}  // namespace vz::win32
