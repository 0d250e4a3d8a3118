// Where the embedded browser's runtime (WebView2) is installed: its installer registers the
// folder of the current version with the updater, and the runtime's client library inside that
// folder starts the browser. No loader library of the runtime's SDK is needed.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vz::win32 {

struct WebView2Client {
  std::string version;            // "120.0.2210.91"
  std::filesystem::path library;  // ...\120.0.2210.91\EBWebView\x64\EmbeddedBrowserWebView.dll
};

// The four numbers of a version text ("120.0.2210.91"); none for anything else.
std::optional<std::array<unsigned, 4>> parseRuntimeVersion(std::string_view text);
// Whether a runtime of that version can host our views (86.0.616.0 or later).
bool isCompatibleRuntimeVersion(std::string_view text);
// The client library inside a runtime's version folder, for the architecture of this build.
std::filesystem::path clientLibraryIn(const std::filesystem::path& versionFolder);
// The runtime in a version folder the updater registered: its version is the folder's name; none
// when that is no compatible version or the client library is missing (a half-removed runtime).
std::optional<WebView2Client> clientInFolder(const std::filesystem::path& versionFolder);

// The installed runtime: the release channels from stable to canary, each registered per user
// first, then per machine.
std::optional<WebView2Client> findInstalledWebView2();
// Its version text, or none.
std::optional<std::string> installedWebView2Version();

}  // namespace vz::win32
