/*
 * Turns a stream of ESC/POS printer bytes into a list of commands with readable descriptions, and
 * unpacks bit images into dots. feed appends the new bytes to pending_ and calls parseOne from
 * start_ until the bytes run out or a command is incomplete; the rest waits for the next feed.
 * finish belongs at the end of a job and reports what never became complete. Bytes that are not
 * understood produce an unknown command and cost one byte, after which decoding carries on with
 * the next.
 */
#include "tools/virtual_receipt_printer/escpos_decoder.hpp"

#include <cstdio>

namespace vz::printer_sim {
namespace {

constexpr std::uint8_t LF = 0x0A, CR = 0x0D, HT = 0x09, FF = 0x0C, DLE = 0x10, ESC = 0x1B, FS = 0x1C, GS = 0x1D;

std::string hexByte(std::uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", b);
  return text;
}

// The range starts at 0x21, so a blank is written as "0x20" and stays visible in a command name.
std::string quoted(std::uint8_t b) {
  if (b >= 0x21 && b <= 0x7E) return std::string(1, static_cast<char>(b));
  return hexByte(b);
}

const char* justificationName(int n) {
  // The parameter may be a number or its ASCII digit: 2 and 50 ('2') both give 2, "right".
  switch (n % 48) {
    case 0: return "left";
    case 1: return "centre";
    case 2: return "right";
    default: return "unknown";
  }
}

// Column bit image of ESC *: 8-dot modes carry one byte per column, 24-dot modes three.
DotImage columnImage(const std::uint8_t* data, int width, int bytesPerColumn) {
  // The caller must have checked that width * bytesPerColumn bytes are present. Input runs column
  // by column from top to bottom, while dots is stored row by row, so each bit is moved to its
  // row. With three bytes per column, the top bit of data[5] is x = 1, k = 2 and lands in row 16.
  DotImage image;
  image.width = width;
  image.height = 8 * bytesPerColumn;
  image.dots.assign(static_cast<std::size_t>(image.width) * image.height, false);
  for (int x = 0; x < width; ++x) {
    for (int k = 0; k < bytesPerColumn; ++k) {
      std::uint8_t byte = data[x * bytesPerColumn + k];
      for (int bit = 0; bit < 8; ++bit) {
        if (byte & (0x80 >> bit)) image.dots[static_cast<std::size_t>(k * 8 + bit) * width + x] = true;
      }
    }
  }
  return image;
}

// Raster bit image of GS v 0: rows of bytes, leftmost dot in the most significant bit.
DotImage rasterImage(const std::uint8_t* data, int bytesPerRow, int rows) {
  DotImage image;
  image.width = bytesPerRow * 8;
  image.height = rows;
  image.dots.assign(static_cast<std::size_t>(image.width) * image.height, false);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // For x = 10 this reads the second byte of the row with mask 0x20, the third dot from the
      // left in that byte.
      if (data[y * bytesPerRow + x / 8] & (0x80 >> (x % 8))) image.dots[static_cast<std::size_t>(y) * image.width + x] = true;
    }
  }
  return image;
}

}  // namespace

// Commands may be split anywhere between calls. ESC d in one call and its count in the next yield
// nothing first and one command afterwards.
std::vector<Command> EscPosDecoder::feed(std::span<const std::uint8_t> bytes) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  std::vector<Command> out;
  while (start_ < pending_.size()) {
    std::size_t used = parseOne(out);
    // Zero means that the command needs more bytes. Leaving the loop is essential, since parsing
    // the same bytes again would give zero forever.
    if (used == 0) break;
    start_ += used;
  }
  // Keep only what is still unparsed.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(start_));
  // start_ is an index into pending_, so it must go back to zero together with the erase above.
  start_ = 0;
  return out;
}

// A job that ends after ESC p leaves two bytes, reported as "0x1B" with "(2 bytes)". Clearing
// pending_ keeps them from being joined to the bytes of a following job.
std::vector<Command> EscPosDecoder::finish() {
  std::vector<Command> out;
  if (!pending_.empty()) {
    Command c;
    c.kind = CommandKind::unknown;
    c.name = pending_[0] < 0x20 ? hexByte(pending_[0]) : "text";
    c.description = "incomplete command at the end of the job (" + std::to_string(pending_.size()) + " bytes)";
    out.push_back(std::move(c));
    pending_.clear();
  }
  return out;
}

// Parses one command at start_ and returns its length in bytes, or 0 when it is incomplete. A
// return of 0 must come before anything is emitted, because the same command is parsed again on
// the next feed and would be listed twice. At least one byte has to be available, and p points
// into pending_, which must not change during the call.
std::size_t EscPosDecoder::parseOne(std::vector<Command>& out) {
  const std::uint8_t* p = pending_.data() + start_;
  const std::size_t available = pending_.size() - start_;
  auto have = [&](std::size_t n) { return available >= n; };
  auto emit = [&](CommandKind kind, std::string name, std::string description, std::vector<int> parameters = {}) {
    Command c;
    c.kind = kind;
    c.name = std::move(name);
    c.description = std::move(description);
    c.parameters = std::move(parameters);
    out.push_back(std::move(c));
  };
  // Only the lead byte is skipped, as the length of an unknown command cannot be known. After an
  // unknown ESC X, the X is decoded afresh and starts a text run.
  auto unknown = [&](std::string name) {
    emit(CommandKind::unknown, std::move(name), "not understood; skipped");
    return std::size_t{1};
  };

  const std::uint8_t b = p[0];
  // Tabs count as text, and so do bytes from 0x7F up, which are kept raw without any code page
  // conversion. A run ends with the available bytes instead of waiting for more, so "Hel" and "lo"
  // in two feeds become two text commands.
  if (b >= 0x20 || b == HT) {
    std::size_t n = 0;
    while (n < available && (p[n] >= 0x20 || p[n] == HT)) ++n;
    Command c;
    c.kind = CommandKind::text;
    c.name = "text";
    c.text.assign(reinterpret_cast<const char*>(p), n);
    c.description = "\"" + c.text + "\"";
    out.push_back(std::move(c));
    return n;
  }
  switch (b) {
    case LF: emit(CommandKind::lineFeed, "LF", "print and line feed"); return 1;
    case CR: emit(CommandKind::carriageReturn, "CR", "carriage return"); return 1;
    case FF: emit(CommandKind::other, "FF", "print and return to standard mode"); return 1;
    case DLE:
      if (!have(2)) return 0;
      if (p[1] == 0x04 || p[1] == 0x05) {
        if (!have(3)) return 0;
        emit(CommandKind::other, p[1] == 0x04 ? "DLE EOT" : "DLE ENQ", "real-time request " + std::to_string(p[2]), {p[2]});
        return 3;
      }
      // Five bytes in all; the three after DC4 are passed on unchanged as parameters.
      if (p[1] == 0x14) {
        if (!have(5)) return 0;
        emit(CommandKind::drawerPulse, "DLE DC4", "real-time drawer pulse", {p[2], p[3], p[4]});
        return 5;
      }
      return unknown("DLE " + quoted(p[1]));
    case ESC: {
      if (!have(2)) return 0;
      const std::uint8_t c = p[1];
      // Shared by the ESC commands that have exactly one parameter byte. It returns 0 without
      // emitting while that byte is still to come, so callers can return its result directly.
      auto one = [&](CommandKind kind, const char* what) -> std::size_t {
        if (!have(3)) return 0;
        emit(kind, std::string("ESC ") + static_cast<char>(c), std::string(what) + " " + std::to_string(p[2]), {p[2]});
        return 3;
      };
      switch (c) {
        case '@': emit(CommandKind::initialize, "ESC @", "initialize printer"); return 2;
        case '2': emit(CommandKind::defaultLineSpacing, "ESC 2", "default line spacing"); return 2;
        case 'i': emit(CommandKind::cut, "ESC i", "partial cut"); return 2;
        case 'm': emit(CommandKind::cut, "ESC m", "partial cut"); return 2;
        case 'a': {
          if (!have(3)) return 0;
          // The parameter is reduced like the name, so users of the command see 1 for centre
          // whether the job sent 1 or 49.
          emit(CommandKind::justification, "ESC a", std::string("justification ") + justificationName(p[2]), {p[2] % 48});
          return 3;
        }
        case 'E': return one(CommandKind::emphasis, "emphasis");
        case '3': return one(CommandKind::lineSpacing, "line spacing (dots)");
        case 'd': return one(CommandKind::feedLines, "print and feed lines:");
        case 'J': return one(CommandKind::feedDots, "print and feed dots:");
        case 'e': return one(CommandKind::other, "print and reverse feed lines:");
        case 'G': return one(CommandKind::other, "double-strike");
        case '-': return one(CommandKind::other, "underline");
        case '!': return one(CommandKind::other, "print mode");
        case 'M': return one(CommandKind::other, "character font");
        case 't': return one(CommandKind::other, "character code table");
        case 'R': return one(CommandKind::other, "international character set");
        case 'V': return one(CommandKind::other, "90-degree rotation");
        case '{': return one(CommandKind::other, "upside-down printing");
        case ' ': return one(CommandKind::other, "right-side character spacing");
        case '=': return one(CommandKind::other, "select peripheral device");
        case 'c': {
          if (!have(4)) return 0;
          emit(CommandKind::other, "ESC c", "paper sensor setting", {p[2], p[3]});
          return 4;
        }
        case '$': {
          if (!have(4)) return 0;
          // Two-byte numbers come low byte first here and in the commands below: 0x2C 0x01 is 44 +
          // 256 = 300.
          emit(CommandKind::other, "ESC $", "absolute print position " + std::to_string(p[2] + p[3] * 256));
          return 4;
        }
        case 'p': {
          if (!have(5)) return 0;
          const char* pin = (p[2] == 0 || p[2] == 48) ? "pin 2" : (p[2] == 1 || p[2] == 49) ? "pin 5" : "unknown pin";
          // The times are sent in units of 2 ms: 25 is described as 50 ms. The parameters keep the
          // raw units, so a reader of them has to double the values itself.
          emit(CommandKind::drawerPulse, "ESC p",
               std::string("drawer pulse: ") + pin + ", " + std::to_string(p[3] * 2) + " ms on, " +
                   std::to_string(p[4] * 2) + " ms off",
               {p[2], p[3], p[4]});
          return 5;
        }
        case 'D': {
          // The list has no length byte and ends at a zero. n stops on that zero, hence n + 1
          // bytes are used; an empty list takes three bytes. Without a zero so far, the command
          // waits.
          std::size_t n = 2;
          while (n < available && p[n] != 0) ++n;
          if (n >= available) return 0;
          emit(CommandKind::other, "ESC D", "horizontal tab positions");
          return n + 1;
        }
        case '*': {
          if (!have(5)) return 0;
          const int mode = p[2];
          const int width = p[3] + p[4] * 256;
          int bytesPerColumn = (mode == 0 || mode == 1) ? 1 : (mode == 32 || mode == 33) ? 3 : 0;
          // Without a known mode the size of the image data is unknown too, so the data cannot be
          // skipped as a block and is decoded as ordinary bytes.
          if (bytesPerColumn == 0) return unknown("ESC * mode " + std::to_string(mode));
          // Mode 33 with width bytes 0x00 0x01 is 256 columns of three bytes: 5 + 768 = 773 bytes.
          // The whole image must be present before columnImage reads it.
          const std::size_t size = 5 + static_cast<std::size_t>(width) * bytesPerColumn;
          if (!have(size)) return 0;
          Command command;
          command.kind = CommandKind::bitImage;
          command.name = "ESC *";
          command.image = columnImage(p + 5, width, bytesPerColumn);
          command.parameters = {mode, width};
          command.description = "bit image: mode " + std::to_string(mode) + ", " + std::to_string(width) + " x " +
                                std::to_string(command.image.height) + " dots";
          out.push_back(std::move(command));
          return size;
        }
        default:
          return unknown("ESC " + quoted(c));
      }
    }
    case FS: {
      if (!have(2)) return 0;
      switch (p[1]) {
        case '.': emit(CommandKind::other, "FS .", "cancel Kanji character mode"); return 2;
        case '&': emit(CommandKind::other, "FS &", "select Kanji character mode"); return 2;
        case 'p':
          if (!have(4)) return 0;
          emit(CommandKind::other, "FS p", "print stored NV image " + std::to_string(p[2]));
          return 4;
        case 'C':
        case '!':
        case '-':
          if (!have(3)) return 0;
          emit(CommandKind::other, std::string("FS ") + static_cast<char>(p[1]), "Kanji setting " + std::to_string(p[2]));
          return 3;
        default:
          return unknown("FS " + quoted(p[1]));
      }
    }
    case GS: {
      if (!have(2)) return 0;
      const std::uint8_t c = p[1];
      switch (c) {
        case 'V': {
          if (!have(3)) return 0;
          const int m = p[2];
          // These four values end the command after three bytes. Any other m is followed by a feed
          // amount, so GS V 66 3 takes four bytes and reads "feed 3 and cut".
          if (m == 0 || m == 48 || m == 1 || m == 49) {
            emit(CommandKind::cut, "GS V", (m == 0 || m == 48) ? "full cut" : "partial cut", {m});
            return 3;
          }
          if (!have(4)) return 0;
          emit(CommandKind::cut, "GS V", "feed " + std::to_string(p[3]) + " and cut", {m, p[3]});
          return 4;
        }
        case '!':
        case 'B':
        case 'H':
        case 'h':
        case 'w':
        case 'f':
        case 'a':
        case 'r':
        case 'I':
        case 'b':
          if (!have(3)) return 0;
          emit(CommandKind::other, std::string("GS ") + static_cast<char>(c), "setting " + std::to_string(p[2]), {p[2]});
          return 3;
        case 'L':
        case 'W':
        case 'P':
          if (!have(4)) return 0;
          emit(CommandKind::other, std::string("GS ") + static_cast<char>(c), "layout setting");
          return 4;
        case 'v': {
          if (!have(8)) return 0;
          // Compared with the ASCII digit, so a binary 0 in this place is unknown.
          if (p[2] != '0') return unknown("GS v");
          const int bytesPerRow = p[4] + p[5] * 256;
          const int rows = p[6] + p[7] * 256;
          // The multiplication is done in size_t because two 16-bit factors can exceed the range
          // of int. An image of 48 bytes per row and 24 rows takes 8 + 1152 = 1160 bytes.
          const std::size_t size = 8 + static_cast<std::size_t>(bytesPerRow) * rows;
          // Tested before waiting for the data: a damaged header could claim about 4 GB, and the
          // decoder would then hold back everything that follows as part of one image.
          if (size > kMaxCommandSize) return unknown("GS v 0 (claims " + std::to_string(size) + " bytes)");
          if (!have(size)) return 0;
          Command command;
          command.kind = CommandKind::rasterImage;
          command.name = "GS v 0";
          command.image = rasterImage(p + 8, bytesPerRow, rows);
          command.description = "raster image: " + std::to_string(command.image.width) + " x " + std::to_string(rows) + " dots";
          out.push_back(std::move(command));
          return size;
        }
        case '(': {
          if (!have(5)) return 0;
          // The two length bytes count what follows the five-byte header: 3 and 0 make 8 bytes.
          // The content is skipped undecoded, but has to arrive completely so that it is not taken
          // for text.
          const std::size_t size = 5 + p[3] + p[4] * 256;
          if (!have(size)) return 0;
          emit(CommandKind::other, std::string("GS ( ") + static_cast<char>(p[2]),
               p[2] == 'k' ? "two-dimensional code function" : "extended function");
          return size;
        }
        case 'k': {
          if (!have(3)) return 0;
          const int m = p[2];
          // Barcodes come in two forms. Types 0 to 6 end at a zero byte; higher types carry a
          // length in the fourth byte, so type 73 with length 10 takes 14 bytes.
          if (m <= 6) {
            std::size_t n = 3;
            while (n < available && p[n] != 0) ++n;
            if (n >= available) return 0;
            emit(CommandKind::other, "GS k", "barcode type " + std::to_string(m));
            return n + 1;
          }
          if (!have(4)) return 0;
          const std::size_t size = 4 + p[3];
          if (!have(size)) return 0;
          emit(CommandKind::other, "GS k", "barcode type " + std::to_string(m));
          return size;
        }
        default:
          return unknown("GS " + quoted(c));
      }
    }
    default:
      return unknown(hexByte(b));
  }
}

std::string describe(const Command& command) {
  // The name of a text command is already "text", so it is written without a colon: text "Total",
  // but ESC d: print and feed lines: 3.
  if (command.kind == CommandKind::text) return "text " + command.description;
  return command.name + ": " + command.description;
}

}  // namespace vz::printer_sim
