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

// Runs the engine's Windows services against the real file system, environment and registry, and
// compares what they return with state the tests have set up. ScratchFolder, ScopedEnvironment and
// RegistryValue each make a change in the constructor and undo it in the destructor, so the block
// an object stands in decides how long its setting lasts. Several tests depend on that: they open
// a block for each setting and expect the next one to start without it. contentOf() reads in
// binary mode, so line ends are compared byte for byte.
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
    // The process id keeps two runs at the same time out of each other's folder.
    path_ = fs::temp_directory_path() / (name + L"-" + std::to_wstring(::GetCurrentProcessId()));
    // Ids are reused, so a folder left by an earlier run that was cut short may still be here; the
    // tests that count files need an empty one.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    // The overload with an error code does not throw for a file that cannot be removed; an
    // exception from a destructor would end the whole test program.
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
    // The text is copied because the pointer from _wgetenv may no longer be valid once _wputenv_s
    // has changed the environment.
    if (const wchar_t* old = ::_wgetenv(name)) saved_ = old;
    ::_wputenv_s(name, value.c_str());
  }
  // In the Windows C runtime an empty value removes the variable, so one that was not set before
  // is unset again.
  ~ScopedEnvironment() { ::_wputenv_s(name_, saved_.value_or(L"").c_str()); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const wchar_t* name_;
  std::optional<std::wstring> saved_;
};

TEST(WindowsPaths, UseTheSystemsFoldersAndBackslashes) {
  EXPECT_STREQ(vz::paths::separator(), "\\");
  auto documents = vz::paths::documentsDir();
  ASSERT_TRUE(documents.has_value());
  EXPECT_TRUE(fs::is_directory(*documents)) << documents->string();
  EXPECT_EQ(documents->filename(), L"Documents");

  // The empty value removes the variable, so the default folder is tested even when the run itself
  // sets an override.
  ScopedEnvironment noOverride(L"VAVEDEREZO_DATA_DIR", L"");
  fs::path appData = vz::paths::appDataDir();
  EXPECT_EQ(appData.filename(), L"vavederezo");
  // The expected folder has the form ...\AppData\Roaming\vavederezo, and supportDir() must give
  // the same one.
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
  // The name has letters outside ASCII, which would be lost or changed if the override were read
  // through a narrow code page that lacks them.
  ScopedEnvironment data(L"VAVEDEREZO_DATA_DIR", L"C:\\Kassen\\Gr\u00FC\u00DFe");
  EXPECT_EQ(vz::paths::appDataDir(), fs::path(L"C:\\Kassen\\Gr\u00FC\u00DFe"));
}

TEST(AtomicReplace, WritesANewFileAndReplacesAnOldOne) {
  ScratchFolder folder(L"vz-atomic");
  const fs::path file = folder.path() / L"pr\u00E4ferenzen.json";
  vz::writeFileAtomically(file, "{\"channel\": \"main\"}\n");
  EXPECT_EQ(contentOf(file), "{\"channel\": \"main\"}\n");
  // The three contents run from short to 3 MiB to empty, so the file has to grow and then shrink
  // without keeping any of the old bytes.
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
  // Without the handle the replace would succeed and the test would prove nothing.
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  try {
    vz::writeFileAtomically(file, "new");
    ADD_FAILURE() << "the replace went through although the file was held";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot replace"), std::string::npos) << e.what();
  }
  ::CloseHandle(holder);
  // Read only after the handle is closed: it shared nothing, so contentOf() could not have opened
  // the file before.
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
    // The text tells the steps apart: here the new file cannot even be created, while a held
    // target fails later with "cannot replace".
    EXPECT_NE(std::string(e.what()).find("cannot create"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
  }
}

TEST(SecureRandom, FillsEveryByteAndNeverRepeats) {
  std::array<std::uint8_t, 64> first{}, second{};
  vz::secureRandomBytes(first);
  vz::secureRandomBytes(second);
  // Two independent draws of 64 bytes are equal with a chance of 2^-512, so equality means a
  // broken source.
  EXPECT_NE(first, second);
  // 64 zero bytes from a working source: about 2^-512.
  EXPECT_NE(first, (std::array<std::uint8_t, 64>{}));
  std::vector<std::uint8_t> large(3 * 1024 * 1024 + 7);
  vz::secureRandomBytes(large);
  // The vector starts as zeros and its length is 7 bytes past 3 MiB. If a fill in pieces left out
  // the last one, or stopped early, these 64 bytes would still be zero.
  EXPECT_NE(std::count(large.end() - 64, large.end(), 0), 64);
}

// A value under HKCU, removed after the test.
class RegistryValue {
 public:
  // Writes a text value. The size counts bytes and includes the closing zero: "Deny" is 5
  // characters of 2 bytes each, so 10.
  RegistryValue(std::wstring key, const wchar_t* name, const std::wstring& text)
      : key_(std::move(key)), name_(name) {
    ::RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name, REG_SZ, text.c_str(),
                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  // Writes a number under the same kind of name, for the test in which a reader expecting text
  // finds another type.
  RegistryValue(std::wstring key, const wchar_t* name, DWORD number)
      : key_(std::move(key)), name_(name) {
    ::RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name, REG_DWORD, &number, sizeof number);
  }
  // Deletes the value only; the key it was in stays.
  ~RegistryValue() { ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_); }

 private:
  std::wstring key_;
  const wchar_t* name_;
};

TEST(BrowserRuntime, ReadsVersionTextsAndTheOldestRuntimeThatFits) {
  struct Case {
    const char* text;
    bool readable;
    bool compatible;
  };
  const Case cases[] = {
      {"120.0.2210.91", true, true},   {"86.0.616.0", true, true},     {"86.0.615.99", true, false},
      {"85.99.9999.9", true, false},   {"0.0.0.0", true, false},       {"120.0.2210", false, false},
      {"120.0.2210.91.1", false, false}, {"120.0.2210.91 ", false, false}, {"", false, false},
      {"a.b.c.d", false, false},       {"120..2210.91", false, false}, {"-1.0.0.0", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vz::win32::parseRuntimeVersion(c.text).has_value(), c.readable) << c.text;
    EXPECT_EQ(vz::win32::isCompatibleRuntimeVersion(c.text), c.compatible) << c.text;
  }
  EXPECT_EQ(vz::win32::parseRuntimeVersion("120.0.2210.91"), (std::array<unsigned, 4>{120, 0, 2210, 91}));
}

TEST(BrowserRuntime, FindsTheClientLibraryOfTheVersionTheUpdaterRegistered) {
  // Asked before anything is registered, so both lookups must report that there is no runtime.
  EXPECT_EQ(vz::win32::findInstalledWebView2(), std::nullopt);  // Wine has none
  EXPECT_EQ(vz::win32::installedWebView2Version(), std::nullopt);

  ScratchFolder runtime(L"vz-webview2-runtime");
  const fs::path current = runtime.path() / L"120.0.2210.91";
  const fs::path library = current / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
  EXPECT_EQ(vz::win32::clientLibraryIn(current), library);
  const fs::path halfRemoved = runtime.path() / L"121.0.2277.83";
  const fs::path tooOld = runtime.path() / L"80.0.361.0";
  // This version is new enough, but its folder stays empty; the loop below gives a library to the
  // other two only.
  fs::create_directories(halfRemoved);
  for (const fs::path& folder : {current, tooOld}) {
    fs::create_directories(vz::win32::clientLibraryIn(folder).parent_path());
    // Two letters are enough for the lookup, which therefore has to go by the file being there and
    // cannot depend on loading it.
    std::ofstream(vz::win32::clientLibraryIn(folder)) << "MZ";
  }

  const std::wstring stable =
      L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  const std::wstring beta =
      L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
  {
    // A version folder without its client library, or a runtime too old: nothing to start.
    RegistryValue withoutLibrary(stable, L"EBWebView", halfRemoved.wstring());
    // Both values stand at once, so the lookup has to pass over each for its own reason: the first
    // lacks the library, the second is version 80.
    RegistryValue old(beta, L"EBWebView", tooOld.wstring());
    EXPECT_EQ(vz::win32::findInstalledWebView2(), std::nullopt);
  }
  {
    // The updater may end the folder with a separator; a later channel is found as well.
    RegistryValue registered(beta, L"EBWebView", current.wstring() + L"\\");
    auto client = vz::win32::findInstalledWebView2();
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->version, "120.0.2210.91");
    // The closing separator of the registered folder must not show up in the library's path.
    EXPECT_EQ(client->library, library);
  }
  // The values of the blocks above are gone by now, so the stable key alone supplies this answer.
  RegistryValue registered(stable, L"EBWebView", current.wstring());
  EXPECT_EQ(vz::win32::installedWebView2Version(), "120.0.2210.91");
}

TEST(LocationPermission, FollowsTheUsersLocationSwitch) {
  const std::wstring key =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\location";
  // No value has been written yet, and a missing switch counts as on.
  EXPECT_EQ(vz::components::WindowsPermissions::status("location"), "granted");
  {
    RegistryValue off(key, L"Value", L"Deny");
    EXPECT_EQ(vz::components::WindowsPermissions::status("location"), "denied");
    // The switch belongs to location alone and leaves other permissions as they were.
    EXPECT_EQ(vz::components::WindowsPermissions::status("camera"), "granted");
  }
  {
    // The value in the main key was removed at the end of the block above, so this subkey is
    // enough to deny by itself.
    RegistryValue desktopProgramsOff(key + L"\\NonPackaged", L"Value", L"Deny");
    EXPECT_EQ(vz::components::WindowsPermissions::status("location"), "denied");
  }
  RegistryValue on(key, L"Value", L"Allow");
  EXPECT_EQ(vz::components::WindowsPermissions::status("location"), "granted");
}

TEST(LocationPermission, ASwitchThatCannotBeReadCountsAsOff) {
  const std::wstring key =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\location";
  {
    // The value is there but is a number where text is expected.
    RegistryValue number(key, L"Value", DWORD{1});
    EXPECT_EQ(vz::components::WindowsPermissions::status("location"), "denied");
  }
  {
    // 200 letters are far longer than the words the switch uses, so the text has to be refused and
    // not cut to fit.
    RegistryValue tooLong(key, L"Value", std::wstring(200, L'A'));
    EXPECT_EQ(vz::components::WindowsPermissions::status("location"), "denied");
  }
  {
    // Properly stored text, but neither Allow nor Deny; only a known word may grant.
    RegistryValue unknown(key, L"Value", L"Maybe");
    EXPECT_EQ(vz::components::WindowsPermissions::status("location"), "denied");
  }
  // With the values removed the answer is granted again: a missing value counts as on, an unusable
  // one as off.
  EXPECT_EQ(vz::components::WindowsPermissions::status("location"), "granted");
}

}  // namespace
