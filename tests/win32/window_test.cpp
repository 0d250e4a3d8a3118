// The main window's DPI arithmetic and its theme, read from the user's registry.
#include "engine/win32/dpi.hpp"
#include "host/win32/theme.hpp"
#include "host/win32/win32_window.hpp"

#include <gtest/gtest.h>

namespace {

using vz::host::Win32Window;

TEST(WindowScaling, OriginAndSizeFollowTheMonitorsDpiCutToWholePixels) {
  struct Case {
    unsigned dpi;
    // Right and bottom are edges, not sizes: the scaled origin plus the scaled size.
    RECT expected;  // left, top, right, bottom
  };
  const Case cases[] = {
      {96, {10, 10, 1290, 730}},
      {120, {12, 12, 1612, 912}},    // 125 %: 12.5 is cut to 12
      {144, {15, 15, 1935, 1095}},   // 150 %: (15, 15), 1920 × 1080
      {192, {20, 20, 2580, 1460}},   // 200 %
      {168, {17, 17, 2257, 1277}},   // 175 %: 17.5 -> 17, 2240 × 1260
  };
  for (const auto& c : cases) {
    // The factor is dpi / 96. For 120 it is 1.25: the origin 10 becomes 12.5 and is cut to 12, the
    // size 1280 × 720 becomes 1600 × 900, and the edges are 12 + 1600 = 1612 and 12 + 900 = 912.
    RECT frame = Win32Window::scaledFrame({10, 10}, {1280, 720}, c.dpi);
    EXPECT_EQ(frame.left, c.expected.left) << c.dpi;
    EXPECT_EQ(frame.top, c.expected.top) << c.dpi;
    EXPECT_EQ(frame.right, c.expected.right) << c.dpi;
    EXPECT_EQ(frame.bottom, c.expected.bottom) << c.dpi;
  }
}

TEST(WindowScaling, MonitorDpiIsAPlausibleValue) {
  // This asks the real monitor of the machine running the test, so only a range can be expected:
  // 96 is 100 %, 480 is 500 %.
  unsigned dpi = vz::win32::dpiNearestTo(POINT{10, 10});
  EXPECT_GE(dpi, 96u);
  EXPECT_LE(dpi, 480u);
}

// The user's theme value, put back as it was after each test.
class ThemeTest : public ::testing::Test {
 protected:
  static constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

  void SetUp() override {
    DWORD value = 0, size = sizeof value;
    // The flag accepts a DWORD and nothing else. In all other cases the call fails, saved_ stays
    // empty and TearDown deletes the value.
    if (::RegGetValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value,
                       &size) == ERROR_SUCCESS) {
      saved_ = value;
    }
  }
  void TearDown() override {
    if (saved_) {
      set(*saved_);
    } else {
      remove();
    }
  }
  // A failed assertion leaves this function only: the test is marked as failed, but its body runs
  // on.
  static void set(DWORD value) {
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme", REG_DWORD, &value,
                                sizeof value),
              ERROR_SUCCESS);
  }
  // The result is ignored because the value may already be gone, as when TearDown runs after a
  // test that removed it.
  static void remove() { ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme"); }

  std::optional<DWORD> saved_;
};

TEST_F(ThemeTest, ReadsTheUsersAppMode) {
  set(0);
  EXPECT_EQ(vz::host::readAppsUseLightTheme(), 0u);
  set(1);
  EXPECT_EQ(vz::host::readAppsUseLightTheme(), 1u);
}

TEST_F(ThemeTest, AMissingValueChangesNothing) {
  remove();
  // No value must stay distinct from 0, which is a real setting.
  EXPECT_EQ(vz::host::readAppsUseLightTheme(), std::nullopt);
}

TEST_F(ThemeTest, AValueOfAnotherTypeCountsAsMissing) {
  // On Windows this text with its terminator takes four bytes, as many as a DWORD. The size
  // therefore gives nothing away, and the reader has to look at the type.
  const wchar_t text[] = L"0";
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme", REG_SZ, text, sizeof text),
            ERROR_SUCCESS);
  EXPECT_EQ(vz::host::readAppsUseLightTheme(), std::nullopt);
}

}  // namespace
