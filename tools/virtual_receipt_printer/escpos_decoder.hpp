// Reads the ESC/POS byte stream a receipt printer receives and names its commands. Written from
// the printer's command reference, independently of the shell's own generator, so what the
// virtual printer shows is a check on what the shell sends.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vz::printer_sim {

enum class CommandKind {
  text,                // printable bytes, in `text`
  lineFeed,            // LF
  carriageReturn,      // CR
  initialize,          // ESC @
  justification,       // ESC a n: 0 left, 1 centre, 2 right
  emphasis,            // ESC E n
  lineSpacing,         // ESC 3 n (dots)
  defaultLineSpacing,  // ESC 2
  feedLines,           // ESC d n
  feedDots,            // ESC J n
  bitImage,            // ESC * m nL nH: one band, in `image`
  rasterImage,         // GS v 0: a raster block, in `image`
  cut,                 // GS V, ESC i, ESC m
  drawerPulse,         // ESC p, DLE DC4
  other,               // understood, nothing to draw
  unknown,             // not understood: the byte is skipped
};

// Dots of an image, row by row; true is a printed dot.
struct DotImage {
  int width = 0;
  int height = 0;
  std::vector<bool> dots;
  bool at(int x, int y) const { return dots[static_cast<std::size_t>(y) * width + x]; }
};

struct Command {
  CommandKind kind = CommandKind::other;
  std::string name;         // as the reference writes it: "ESC *", "GS V", "LF", "text"
  std::string description;  // what it does, with its parameters
  std::vector<int> parameters;
  std::string text;
  DotImage image;
};

// A stream decoder: fed bytes as they arrive, it hands out complete commands and keeps a command
// that is cut off until the rest comes.
class EscPosDecoder {
 public:
  // A single command larger than this (a raster image claiming more) is skipped as unknown.
  static constexpr std::size_t kMaxCommandSize = 64 * 1024 * 1024;

  std::vector<Command> feed(std::span<const std::uint8_t> bytes);
  // The end of the job: whatever is left is an incomplete command.
  std::vector<Command> finish();

 private:
  // Parses one command at the start of `pending_`; 0 when more bytes are needed.
  std::size_t parseOne(std::vector<Command>& out);

  std::vector<std::uint8_t> pending_;
  std::size_t start_ = 0;
};

// One line per command for the printer's log: "ESC * bit image: mode 33, 576 x 24 dots".
std::string describe(const Command& command);

}  // namespace vz::printer_sim
