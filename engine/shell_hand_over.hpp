// What a later start of the shell hands to the shell already running for its data folder: its
// process id, its arguments and the desktop's activation token, as one line of JSON; and the
// running shell's answer. Pure, so both platforms' hand-overs read and write the same line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz {

struct HandOver {
  long long pid = 0;
  std::vector<std::string> arguments;
  // The desktop's token for raising the running shell's window on this start's behalf (an X
  // start-up id or a Wayland activation token); empty when the desktop gave none.
  std::string activationToken;
};

// A hand-over longer than this is not one: the reader stops there.
inline constexpr std::size_t kMaxHandOverSize = 64 * 1024;
// The running shell's answer once it has taken the hand-over and raised its window.
inline constexpr std::string_view kHandOverTaken = "taken\n";

// One line, ending with a line feed. Arguments that are not UTF-8 travel with U+FFFD in place of
// their bad bytes (the module does not read arguments; the running shell only logs them). Throws
// ShellClaimError when the line would be longer than kMaxHandOverSize.
std::string encodeHandOver(const HandOver& handOver);
// The hand-over of one line (with or without its line feed), or none when the text is not one.
std::optional<HandOver> decodeHandOver(std::string_view line);

// The running shell's log line for a hand-over it took.
std::string handOverTakenLine(const HandOver& handOver);

}  // namespace vz
