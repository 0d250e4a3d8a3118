// Text between UTF-16 and UTF-8, and the program's arguments as the engine gets them.
#include "engine/win32/utf.hpp"
#include "host/win32/command_line.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Win32Text, ConvertsBetweenUtf16AndUtf8) {
  struct Case {
    std::wstring wide;
    std::string utf8;
  };
  const Case cases[] = {
      {L"", ""},
      {L"Kasse 1", "Kasse 1"},
      {L"Gr\u00FC\u00DFe", "Gr\xC3\xBC\xC3\x9F" "e"},
      {L"\u20AC 12,50", "\xE2\x82\xAC 12,50"},
      {L"\U0001F9FE", "\xF0\x9F\xA7\xBE"},  // a surrogate pair
  };
  // Each row is checked in both directions, so a row must be a pair that survives the round trip;
  // lossy input has its own tests below.
  for (const auto& c : cases) {
    EXPECT_EQ(vz::win32::toUtf8(c.wide), c.utf8);
    EXPECT_EQ(vz::win32::toUtf16(c.utf8), c.wide);
  }
}

TEST(Win32Text, AnUnpairedSurrogateCannotBeConverted) {
  // A high surrogate between valid letters and a low surrogate on its own both yield no value at
  // all, not a text with a substitute in it.
  EXPECT_EQ(vz::win32::toUtf8(std::wstring(L"ab") + wchar_t(0xD800) + L"cd"), std::nullopt);
  EXPECT_EQ(vz::win32::toUtf8(std::wstring(1, wchar_t(0xDC00))), std::nullopt);
}

TEST(Win32Text, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // The other direction is lenient: 0xFF cannot occur in UTF-8 and is replaced, while its
  // neighbours stay. The literal is split because "\xFFb" would read the b as a third hex digit.
  EXPECT_EQ(vz::win32::toUtf16("a\xFF" "b"), L"a\uFFFDb");
}

TEST(Win32Text, ErrorCodesReadAsTheSystemsWords) {
  EXPECT_FALSE(vz::win32::errorText(ERROR_FILE_NOT_FOUND).empty());
  EXPECT_NE(vz::win32::errorText(ERROR_FILE_NOT_FOUND), "error 2");
  // A code the system has no words for falls back to its decimal number: 0x2BADBEEF is 732806895.
  EXPECT_EQ(vz::win32::errorText(0x2BADBEEF), "error 732806895");
}

TEST(HostArguments, DropTheProgramNameAndConvertEachArgument) {
  const std::wstring broken = std::wstring(L"x") + wchar_t(0xD83D);
  const wchar_t* argv[] = {L"C:\\Program Files\\vavederezo\\vavederezo.exe", L"--kiosk", L"Gr\u00FC\u00DFe",
                           broken.c_str(), L""};
  // An argument that cannot be converted becomes an empty string and is not dropped, so the
  // arguments after it keep their positions.
  EXPECT_EQ(vz::host::utf8Arguments(5, argv),
            (std::vector<std::string>{"--kiosk", "Gr\xC3\xBC\xC3\x9F" "e", "", ""}));
  EXPECT_TRUE(vz::host::utf8Arguments(1, argv).empty());
}

}  // namespace
