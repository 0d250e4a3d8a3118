// Text between Windows' UTF-16 and the UTF-8 that the rest of the program speaks, and the
// system's own words for an error code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vz::win32 {

// UTF-8 of `text`, or none when it cannot be converted (an unpaired surrogate).
std::optional<std::string> toUtf8(std::wstring_view text);
// UTF-16 of `text`; a byte sequence that is not UTF-8 becomes U+FFFD.
std::wstring toUtf16(std::string_view text);
// The system's message for a Win32 error code ("The system cannot find the file specified."),
// or "error N" when it has none.
std::string errorText(unsigned long code);

}  // namespace vz::win32
