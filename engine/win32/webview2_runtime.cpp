/*
 * Looks up the runtime through the registry and the disk, without loading its library.
 * findInstalledWebView2 walks the channels and registry roots, and hands each registered folder to
 * clientInFolder, which reads the version from the folder's name and checks that the library file
 * exists. The first candidate that passes ends the search, so a stale or too old registration only
 * moves it on to the next one. Nothing is cached: each lookup reads the registry again.
 */
#include "engine/win32/webview2_runtime.hpp"

#include "engine/win32/utf.hpp"

#include <windows.h>

#include <charconv>

namespace vz::win32 {
namespace {

// The runtime's release channels with the updater: stable, beta, dev, canary.
constexpr const wchar_t* kChannels[] = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
};
constexpr wchar_t kClientStateKey[] = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";

constexpr std::array<unsigned, 4> kMinimumVersion{86, 0, 616, 0};

#if defined(__aarch64__)
constexpr const wchar_t* kArchitecture = L"arm64";
#elif defined(__x86_64__)
constexpr const wchar_t* kArchitecture = L"x64";
#else
constexpr const wchar_t* kArchitecture = L"x86";
#endif

// The registered version folder; the per-machine registration lives in the 32-bit view.
std::optional<std::wstring> registeredFolder(HKEY root, const std::wstring& key) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &opened) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  wchar_t buffer[MAX_PATH + 1] = {};
  // The size counts bytes and holds back the last element, which stays zero. A value too long for
  // the buffer makes the read fail and counts as not registered.
  DWORD size = sizeof buffer - sizeof(wchar_t);
  LSTATUS status = ::RegGetValueW(opened, nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, buffer, &size);
  ::RegCloseKey(opened);
  if (status != ERROR_SUCCESS || buffer[0] == L'\0') return std::nullopt;
  return std::wstring(buffer);
}

}  // namespace

std::optional<std::array<unsigned, 4>> parseRuntimeVersion(std::string_view text) {
  std::array<unsigned, 4> parts{};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
    auto [next, error] = std::from_chars(at, end, parts[i]);
    if (error != std::errc() || next == at) return std::nullopt;
    at = next;
  }
  if (at != end) return std::nullopt;
  return parts;
}

bool isCompatibleRuntimeVersion(std::string_view text) {
  auto version = parseRuntimeVersion(text);
  return version && *version >= kMinimumVersion;
}

std::filesystem::path clientLibraryIn(const std::filesystem::path& versionFolder) {
  return versionFolder / L"EBWebView" / kArchitecture / L"EmbeddedBrowserWebView.dll";
}

std::optional<WebView2Client> clientInFolder(const std::filesystem::path& versionFolder) {
  // The registered text may end with a separator.
  std::wstring folder = versionFolder.wstring();
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  // filename() is empty for a path that ends with a separator, so without the trimming no version
  // would be found.
  auto name = toUtf8(std::filesystem::path(folder).filename().wstring());
  if (!name || !isCompatibleRuntimeVersion(*name)) return std::nullopt;
  auto library = clientLibraryIn(folder);
  std::error_code error;
  // With the error_code overload an unreadable path answers false instead of throwing, and the
  // search goes on.
  if (!std::filesystem::is_regular_file(library, error)) return std::nullopt;
  return WebView2Client{*name, library};
}

std::optional<WebView2Client> findInstalledWebView2() {
  for (const wchar_t* channel : kChannels) {
    const std::wstring key = std::wstring(kClientStateKey) + channel;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      auto folder = registeredFolder(root, key);
      if (!folder) continue;
      if (auto client = clientInFolder(*folder)) return client;
    }
  }
  return std::nullopt;
}

std::optional<std::string> installedWebView2Version() {
  if (auto client = findInstalledWebView2()) return client->version;
  return std::nullopt;
}

}  // namespace vz::win32
