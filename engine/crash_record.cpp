/*
 * Reads a crash record back line by line and names its signals. After the header, each line is
 * split at its first space into a key and a value, and unknown keys are skipped. Damaged optional
 * lines do not discard the record, since it may have been cut short; a wrong header or no readable
 * signal does.
 */
#include "engine/crash_record.hpp"

#include <charconv>
#include <csignal>
#include <sstream>

namespace vz {
namespace {

constexpr std::string_view kHeader = "vavederezo crash record 1";

template <class T>
bool readNumber(std::string_view text, T& out, int base = 10) {
  // `from_chars` does not accept a "0x" prefix, and mapping addresses come without one.
  if (base == 16 && text.substr(0, 2) == "0x") text.remove_prefix(2);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  // The whole text must be a number: "12x" fails, though `out` then already holds 12.
  return ec == std::errc() && end == text.data() + text.size();
}

// "55d0c0000000-55d0c0010000 r-xp 00001000 08:01 1234 /path/with spaces"
std::optional<CrashRecord::Module> parseMapping(std::string_view line) {
  CrashRecord::Module module;
  auto dash = line.find('-');
  auto space = line.find(' ');
  // The dash must lie inside the first word, as a later one belongs to the permissions or the
  // path.
  if (dash == std::string_view::npos || space == std::string_view::npos || dash > space) return std::nullopt;
  if (!readNumber(line.substr(0, dash), module.start, 16) ||
      !readNumber(line.substr(dash + 1, space - dash - 1), module.end, 16)) {
    return std::nullopt;
  }
  std::string_view rest = line.substr(space + 1);
  // permissions, offset, device, inode, then the path (which may hold spaces)
  std::string_view fields[4];
  // For the example above, the fields become "r-xp", "00001000", "08:01" and "1234", and `rest`
  // keeps the path with its spaces. On a short line the remaining fields end up empty.
  for (auto& field : fields) {
    auto next = rest.find(' ');
    field = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
  }
  if (!readNumber(fields[1], module.offset, 16)) return std::nullopt;
  // Skips padding before the path; a mapping without a path gets an empty one.
  auto start = rest.find_first_not_of(' ');
  module.path = start == std::string_view::npos ? "" : std::string(rest.substr(start));
  return module;
}

}  // namespace

std::optional<CrashRecord> parseCrashRecord(std::string_view text) {
  CrashRecord record;
  bool sawHeader = false;
  bool sawSignal = false;
  while (!text.empty()) {
    auto newline = text.find('\n');
    // Without a newline `substr` takes everything left, so a cut-off last line is still read.
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    if (!sawHeader) {
      if (line != kHeader) return std::nullopt;
      sawHeader = true;
      continue;
    }
    auto space = line.find(' ');
    std::string_view key = line.substr(0, space);
    std::string_view value = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    std::uint64_t hex = 0;
    if (key == "signal") {
      // The last signal line decides: an unreadable one after a good one makes the record invalid.
      sawSignal = readNumber(value, record.signal);
    } else if (key == "code") {
      readNumber(value, record.code);
    } else if (key == "address") {
      readNumber(value, record.address, 16);
    } else if (key == "pc") {
      // Read through `hex`, so an unreadable value leaves `pc` unset instead of half filled.
      if (readNumber(value, hex, 16)) record.pc = hex;
    } else if (key == "time") {
      readNumber(value, record.time);
    } else if (key == "release") {
      record.release = std::string(value);
    } else if (key == "frame") {
      if (readNumber(value, hex, 16)) record.frames.push_back(hex);
    } else if (key == "map") {
      if (auto module = parseMapping(value)) record.modules.push_back(std::move(*module));
    } else if (key == "end") {
      record.complete = true;
      // Text after "end" is ignored.
      break;
    }
  }
  if (!sawSignal) return std::nullopt;
  return record;
}

std::string signalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
#ifdef SIGBUS
    // Guarded because not every platform defines SIGBUS.
    case SIGBUS: return "SIGBUS";
#endif
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "signal " + std::to_string(signal);
  }
}

std::string signalDescription(int signal) {
  switch (signal) {
    case SIGSEGV: return "Segmentation fault";
    case SIGABRT: return "Aborted";
#ifdef SIGBUS
    case SIGBUS: return "Bus error";
#endif
    case SIGFPE: return "Floating point exception";
    case SIGILL: return "Illegal instruction";
    default: return "Fatal signal";
  }
}

}  // namespace vz
