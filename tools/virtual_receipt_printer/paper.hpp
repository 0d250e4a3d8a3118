// The paper coming out of the virtual receipt printer: commands are printed line by line on a roll
// of a given width (576 dots for 80 mm), as a thermal printer lays them down.
#pragma once

#include "tools/virtual_receipt_printer/escpos_decoder.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vz::printer_sim {

class Paper {
 public:
  static constexpr int kDefaultLineSpacing = 34;  // 1/6 inch at 203 dpi
  static constexpr int kCharacterHeight = 24;     // font A: 12 x 24 dots
  static constexpr int kMaxHeight = 200000;       // 25 m of paper: enough for any job

  explicit Paper(int widthDots);

  void print(const Command& command);
  // Prints what is still in the line buffer (a job that does not end with a line feed).
  void finish();

  int width() const { return width_; }
  int height() const { return y_; }
  // Grey levels, 0 = printed dot, 255 = paper; `height()` rows of `width()`.
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  bool printedAt(int x, int y) const;
  int cuts() const { return cuts_; }

  // Writes the paper as an 8-bit grey PNG (libpng); throws when the file cannot be written.
  void writePng(const std::filesystem::path& file) const;

 private:
  struct Item {
    DotImage image;
  };
  void printLine(int feedAfter);
  void ensureRows(int rows);
  void blit(const DotImage& image, int x, int y);
  void drawText(const std::string& text, bool bold, DotImage& out) const;

  int width_;
  int y_ = 0;
  int lineSpacing_ = kDefaultLineSpacing;
  int justification_ = 0;
  bool emphasis_ = false;
  int cuts_ = 0;
  std::vector<Item> line_;  // what waits in the line buffer
  std::vector<std::uint8_t> pixels_;
};

}  // namespace vz::printer_sim
