/*
 * Works out the folders the engine uses. For the data, application data and support folders an
 * environment variable comes first; without it the path comes from the executable's place or the
 * shell's known folders, and the temporary folder is the last resort for application data. The
 * functions only return paths: none of them creates the folder it names.
 */
#include "engine/paths.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cwchar>
#include <string>

namespace vz::paths {
namespace {

std::optional<std::filesystem::path> env(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  // A variable that is set but empty counts as not set, so the callers go on to their defaults.
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> knownFolder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
  std::optional<std::filesystem::path> out;
  // The path is a copy, so the shell's buffer can be freed right after; that has to happen on
  // failure too, and freeing null does nothing.
  if (SUCCEEDED(result) && folder != nullptr && *folder != L'\0') out = std::filesystem::path(folder);
  ::CoTaskMemFree(folder);
  return out;
}

}  // namespace

std::filesystem::path executableDir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::filesystem::current_path();
    // When the buffer is too small the call cuts the path and returns the full buffer size, so
    // only a smaller n means a whole path. Otherwise the buffer doubles: 260, 520, 1040.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);  // a long path (\\?\ prefixed installs)
  }
}

std::filesystem::path dataDir() {
  if (auto d = env(L"VAVEDEREZO_MODULE_DIR")) return *d;
  return executableDir() / L"data";
}

// The installer keeps the shop's settings in data\settings.json beside the module.
std::optional<std::filesystem::path> systemSettingsFile() { return std::nullopt; }

std::filesystem::path appDataDir() {
  if (auto d = env(L"VAVEDEREZO_DATA_DIR")) return *d;
  // The roaming folder follows the shop's user between the counter's machines in a domain.
  if (auto roaming = knownFolder(FOLDERID_RoamingAppData)) return *roaming / L"vavederezo";
  return tempDir() / L"vavederezo";
}

std::optional<std::filesystem::path> documentsDir() { return knownFolder(FOLDERID_Documents); }

std::optional<std::filesystem::path> supportDir() {
  // Without its own variable this follows appDataDir(), so VAVEDEREZO_DATA_DIR moves it as well.
  if (auto d = env(L"VAVEDEREZO_SUPPORT_DIR")) return d;
  return appDataDir();
}

std::filesystem::path tempDir() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (!ec) return dir;
  if (auto windows = knownFolder(FOLDERID_Windows)) return *windows / L"Temp";
  return std::filesystem::path(L"C:\\Windows\\Temp");
}

const char* separator() { return "\\"; }

}  // namespace vz::paths
