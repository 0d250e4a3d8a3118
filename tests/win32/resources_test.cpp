// What Windows reads from vavederezo.exe before it runs any of its code: the icon, the version
// block and the manifest.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The program built beside this test.
fs::path hostProgram() {
  // Starting from the test's own path makes the result independent of the current folder.
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / L"vavederezo.exe";
}

class HostResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded as data, the program's resources can be read while none of its code runs and none of
    // its imports are loaded.
    module_ = ::LoadLibraryExW(hostProgram().c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << hostProgram().string();
  }
  void TearDown() override {
    // TearDown also runs after SetUp has failed, when there is no module to free.
    if (module_ != nullptr) ::FreeLibrary(module_);
  }
  // Copies a resource by its size, since resource data need not end in a zero. A missing resource
  // gives an empty text, which the caller has to check for.
  std::string resourceText(const wchar_t* type, const wchar_t* name) const {
    HRSRC found = ::FindResourceW(module_, name, type);
    if (found == nullptr) return "";
    HGLOBAL loaded = ::LoadResource(module_, found);
    return std::string(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module_, found));
  }

  HMODULE module_ = nullptr;
};

TEST_F(HostResourcesTest, CarriesTheApplicationIconAs101) {
  EXPECT_NE(::FindResourceW(module_, MAKEINTRESOURCEW(101), RT_GROUP_ICON), nullptr);
}

TEST_F(HostResourcesTest, TheManifestAsksForTheInvokersRightsAndPerMonitorDpi) {
  std::string manifest = resourceText(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(manifest.find(">PerMonitorV2<"), std::string::npos);
  for (const char* system : {"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"}) {
    // The id is added to the message because one loop checks all four.
    EXPECT_NE(manifest.find(system), std::string::npos) << system;
  }
}

TEST_F(HostResourcesTest, TheVersionBlockShowsTheBuildAfterAPlus) {
  const std::wstring file = hostProgram().wstring();
  DWORD ignored = 0;
  DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
  // A size of 0 means that the file has no version block.
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(file.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The pointer received leads into block, which must therefore live as long as fixed is used.
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(2, 3));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(147, 40));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(2, 3));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(147, 40));

  auto text = [&](const wchar_t* key) {
    wchar_t* value = nullptr;
    UINT chars = 0;
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + key;
    // A missing key gives an empty text, so the comparison fails and no null pointer is read.
    if (!::VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &chars)) return std::wstring();
    return std::wstring(value);
  };
  EXPECT_EQ(text(L"FileVersion"), L"3.2.40+147");
  EXPECT_EQ(text(L"ProductVersion"), L"3.2.40+147");
  EXPECT_EQ(text(L"FileDescription"), L"vavederezo");
  EXPECT_EQ(text(L"ProductName"), L"vavederezo");
  EXPECT_EQ(text(L"OriginalFilename"), L"vavederezo.exe");
}

}  // namespace
