/*
 * Converts between UTF-16 and UTF-8 and turns Windows error codes into text. Both conversions call
 * the system twice, first for the size and then to fill a string of that size, and pass explicit
 * lengths, so the input needs no terminator. They differ on malformed input: toUtf8 gives nullopt,
 * while toUtf16 lets the system put replacement characters in.
 */
#include "engine/win32/utf.hpp"

#include <windows.h>

namespace vz::win32 {

std::optional<std::string> toUtf8(std::wstring_view text) {
  // The system call fails on a length of 0, so without this an empty text would look malformed.
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0,
                                   nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring toUtf16(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(text.size());
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
  return out;
}

std::string errorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message(buffer != nullptr ? buffer : L"", length);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ')) {
    message.pop_back();
  }
  auto text = toUtf8(message);
  // A code the system has no text for leaves the message empty and comes out as, say, "error
  // 12345".
  if (!text || text->empty()) return "error " + std::to_string(code);
  return *text;
}

}  // namespace vz::win32
