// Outside text made safe for a one-line-per-entry log: the page's arguments and console, a
// terminal's documents, a register's text fields, printer names and D-Bus strings could otherwise
// forge or split entries. The debug console and the ZVT traffic log pass every line through it.
#pragma once

#include <string>
#include <string_view>

namespace vz {

// CR, LF and tab as \r \n \t; other control characters (C0, DEL, C1) and the Unicode line and
// paragraph separators as \xHH or \uHHHH; every byte that is not part of valid UTF-8 as \xHH.
// Backslashes stay as they are, so applying it twice changes nothing: a line escaped at its
// source is not escaped again by the console.
std::string escapeLogText(std::string_view text);

}  // namespace vz
