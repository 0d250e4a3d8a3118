// The engine's Windows pieces under the module's services: folders, the durable file replace,
// the random source, the browser runtime check and the location switch.
#include "components/permissions/win32/windows_permissions.hpp"
#include "engine/atomic_file.hpp"
#include "engine/paths.hpp"
#include "engine/secure_random.hpp"
#include "engine/win32/webview2_runtime.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder of its own under the temporary folder, removed after the test.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::wstring& name) {
    path_ = fs::temp_directory_path() / (name + L"-" + std::to_wstring(::GetCurrentProcessId()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets an environment variable for one test and puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) {
    if (const wchar_t* old = ::_wgetenv(name)) saved_ = old;
    ::_wputenv_s(name, value.c_str());
  }
  ~ScopedEnvironment() { ::_wputenv_s(name_, saved_.value_or(L"").c_str()); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> saved_;
};

TEST(WindowsPaths, UseTheSystemsFoldersAndBackslashes) {
  EXPECT_STREQ(vz::paths::separator(), "\\");
  auto documents = vz::paths::documentsDir();
  ASSERT_TRUE(documents.has_value());
  EXPECT_TRUE(fs::is_directory(*documents)) << documents->string();
  EXPECT_EQ(documents->filename(), L"Documents");

  ScopedEnvironment noOverride(L"VAVEDEREZO_DATA_DIR", L"");
  fs::path appData = vz::paths::appDataDir();
  EXPECT_EQ(appData.filename(), L"vavederezo");
  EXPECT_EQ(appData.parent_path().filename(), L"Roaming") << appData.string();
  EXPECT_EQ(vz::paths::supportDir(), appData);
}

TEST(WindowsPaths, TheExecutablesFolderHoldsTheDataFolder) {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_EQ(vz::paths::executableDir(), fs::path(self).parent_path());
  ScopedEnvironment noOverride(L"VAVEDEREZO_MODULE_DIR", L"");
  EXPECT_EQ(vz::paths::dataDir(), fs::path(self).parent_path() / L"data");
}

TEST(WindowsPaths, EnvironmentOverridesTakeWideFolderNames) {
  ScopedEnvironment data(L"VAVEDEREZO_DATA_DIR", L"C:\\Kassen\\Gr\u00FC\u00DFe");
  EXPECT_EQ(vz::paths::appDataDir(), fs::path(L"C:\\Kassen\\Gr\u00FC\u00DFe"));
}

TEST(AtomicReplace, WritesANewFileAndReplacesAnOldOne) {
  ScratchFolder folder(L"vz-atomic");
  const fs::path file = folder.path() / L"pr\u00E4ferenzen.json";
  vz::writeFileAtomically(file, "{\"channel\": \"main\"}\n");
  EXPECT_EQ(contentOf(file), "{\"channel\": \"main\"}\n");
  std::string large(3 * 1024 * 1024, 'x');
  vz::writeFileAtomically(file, large);
  EXPECT_EQ(contentOf(file), large);
  vz::writeFileAtomically(file, "");
  EXPECT_EQ(contentOf(file), "");
  // Nothing but the file itself is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(AtomicReplace, AFailedReplaceKeepsTheOldContentAndLeavesNoTemporaryFile) {
  ScratchFolder folder(L"vz-atomic-fail");
  const fs::path file = folder.path() / L"preferences.json";
  vz::writeFileAtomically(file, "old");
  // Another program holds the file open without sharing it: the rename cannot replace it.
  HANDLE holder = ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  try {
    vz::writeFileAtomically(file, "new");
    ADD_FAILURE() << "the replace went through although the file was held";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot replace"), std::string::npos) << e.what();
  }
  ::CloseHandle(holder);
  EXPECT_EQ(contentOf(file), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(AtomicReplace, AMissingFolderFailsWithItsName) {
  ScratchFolder folder(L"vz-atomic-missing");
  const fs::path file = folder.path() / L"missing" / L"preferences.json";
  try {
    vz::writeFileAtomically(file, "x");
    ADD_FAILURE() << "wrote into a folder that does not exist";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot create"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
  }
}

TEST(SecureRandom, FillsEveryByteAndNeverRepeats) {
  std::array<std::uint8_t, 64> first{}, second{};
  vz::secureRandomBytes(first);
  vz::secureRandomBytes(second);
  EXPECT_NE(first, second);
  // 64 zero bytes from a working source: about 2^-512.
  EXPECT_NE(first, (std::array<std::uint8_t, 64>{}));
  std::vector<std::uint8_t> large(3 * 1024 * 1024 + 7);
  vz::secureRandomBytes(large);
  EXPECT_NE(std::count(large.end() - 64, large.end(), 0), 64);
}

// A value under HKCU, removed after the test.
class RegistryValue {
 public:
  RegistryValue(std::wstring key, const wchar_t* name, const std::wstring& text)
      : key_(std::move(key)), name_(name) {
    ::RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name, REG_SZ, text.c_str(),
                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  ~RegistryValue() { ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_); }

 private:
  std::wstring key_;
  const wchar_t* name_;
};

TEST(BrowserRuntime, TellsAnInstalledVersionFromWhatARemovalLeavesBehind) {
  EXPECT_TRUE(vz::win32::isInstalledVersion(std::string("120.0.2210.91")));
  EXPECT_FALSE(vz::win32::isInstalledVersion(std::string("0.0.0.0")));
  EXPECT_FALSE(vz::win32::isInstalledVersion(std::string("")));
  EXPECT_FALSE(vz::win32::isInstalledVersion(std::nullopt));
}

TEST(BrowserRuntime, ReadsTheVersionTheUpdaterRegistered) {
  EXPECT_EQ(vz::win32::installedWebView2Version(), std::nullopt);  // Wine has none
  const std::wstring key =
      L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  {
    RegistryValue removed(key, L"pv", L"0.0.0.0");
    EXPECT_EQ(vz::win32::installedWebView2Version(), std::nullopt);
  }
  RegistryValue installed(key, L"pv", L"120.0.2210.91");
  EXPECT_EQ(vz::win32::installedWebView2Version(), "120.0.2210.91");
}

TEST(LocationPermission, FollowsTheUsersLocationSwitch) {
  const std::wstring key =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\location";
  EXPECT_EQ(vz::components::WindowsPermissions::status("location"), "granted");
  {
    RegistryValue off(key, L"Value", L"Deny");
    EXPECT_EQ(vz::components::WindowsPermissions::status("location"), "denied");
    EXPECT_EQ(vz::components::WindowsPermissions::status("camera"), "granted");
  }
  {
    RegistryValue desktopProgramsOff(key + L"\\NonPackaged", L"Value", L"Deny");
    EXPECT_EQ(vz::components::WindowsPermissions::status("location"), "denied");
  }
  RegistryValue on(key, L"Value", L"Allow");
  EXPECT_EQ(vz::components::WindowsPermissions::status("location"), "granted");
}

}  // namespace
