/*
 * Draws decoded printer commands on a growing grey bitmap and saves it as a PNG. Text and bit
 * images wait in line_ until a feed, a raster block or a cut makes printLine() set them side by
 * side at the current height y_. pixels_ holds one byte per dot, width_ to a row, and ensureRows()
 * extends it before anything is drawn. Alignment, spacing and bold stay in force from one command
 * to the next until changed or reset. finish() has to run before writePng(), or a last line
 * without a line feed is missing from the picture.
 */
#include "tools/virtual_receipt_printer/paper.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_easy_font.h>
#pragma GCC diagnostic pop

namespace vz::printer_sim {
namespace {

constexpr int kTextScale = 2;  // stb_easy_font draws 12-pixel lines; the printer's font is 24 dots

}  // namespace

Paper::Paper(int widthDots) : width_(widthDots) {
  if (widthDots < 8 || widthDots > 4096) throw std::invalid_argument("paper width must be 8 to 4096 dots");
}

// Every position off the paper, including rows from y_ on, counts as blank, so callers need no
// range check.
bool Paper::printedAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= y_) return false;
  return pixels_[static_cast<std::size_t>(y) * width_ + x] == 0;
}

// Only grows the paper, with blank rows. Rows beyond kMaxHeight are not created, which is why
// blit() stops there.
void Paper::ensureRows(int rows) {
  rows = std::min(rows, kMaxHeight);
  const std::size_t needed = static_cast<std::size_t>(rows) * width_;
  if (pixels_.size() < needed) pixels_.resize(needed, 255);
}

// Sets black dots and never clears any: a white dot of the image leaves what is already on the
// paper.
void Paper::blit(const DotImage& image, int x, int y) {
  ensureRows(y + image.height);
  for (int row = 0; row < image.height; ++row) {
    if (y + row >= kMaxHeight) break;
    for (int col = 0; col < image.width; ++col) {
      // What does not fit on the roll is left out, as the printer does.
      if (x + col < 0 || x + col >= width_ || !image.at(col, row)) continue;
      pixels_[static_cast<std::size_t>(y + row) * width_ + x + col] = 0;
    }
  }
}

// Draws into an image of its own, so that printLine() can measure the whole line before placing
// it. Bold makes each stroke one dot wider to the right, and the image gets one more column for
// that.
void Paper::drawText(const std::string& text, bool bold, DotImage& out) const {
  std::string printable;
  for (char c : text) printable += (c >= 0x20 && c <= 0x7E) ? c : '?';
  // The library stops drawing when this buffer is full, so a smaller one could lose the end of a
  // long text.
  std::vector<char> quads(printable.size() * 300 + 64);
  int count = stb_easy_font_print(0, 0, printable.data(), nullptr, quads.data(), static_cast<int>(quads.size()));
  out.width = stb_easy_font_width(printable.data()) * kTextScale + (bold ? 1 : 0);
  out.height = kCharacterHeight;
  out.dots.assign(static_cast<std::size_t>(out.width) * out.height, false);
  // Each quad: four vertices of x, y, z (floats) and a colour.
  for (int q = 0; q < count; ++q) {
    const char* v = quads.data() + q * 64;
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (int k = 0; k < 4; ++k) {
      const float* xyz = reinterpret_cast<const float*>(v + k * 16);
      x0 = std::min(x0, xyz[0]);
      x1 = std::max(x1, xyz[0]);
      y0 = std::min(y0, xyz[1]);
      y1 = std::max(y1, xyz[1]);
    }
    // The far edge is exclusive: a quad from y 1 to 2 fills dot rows 2 and 3.
    for (int y = static_cast<int>(std::lround(y0 * kTextScale)); y < static_cast<int>(std::lround(y1 * kTextScale)); ++y) {
      for (int x = static_cast<int>(std::lround(x0 * kTextScale)); x < static_cast<int>(std::lround(x1 * kTextScale)) + (bold ? 1 : 0); ++x) {
        if (x >= 0 && x < out.width && y >= 0 && y < out.height) out.dots[static_cast<std::size_t>(y) * out.width + x] = true;
      }
    }
  }
}

// With an empty line this only feeds. Text 24 dots high at spacing 34 moves the paper by 34, a
// 24-dot band at spacing 0 by 24.
void Paper::printLine(int feedAfter) {
  int lineWidth = 0;
  int lineHeight = 0;
  for (const auto& item : line_) {
    lineWidth += item.image.width;
    lineHeight = std::max(lineHeight, item.image.height);
  }
  // On 576 dots a line of 200 starts at 188 when centred and at 376 when right-aligned. One wider
  // than the paper would start below 0; it is moved to 0 and loses its right end.
  int x = justification_ == 1 ? (width_ - lineWidth) / 2 : justification_ == 2 ? width_ - lineWidth : 0;
  x = std::max(x, 0);
  for (const auto& item : line_) {
    blit(item.image, x, y_);
    x += item.image.width;
  }
  line_.clear();
  // The paper moves at least as far as the line is tall, so bands printed with no line spacing
  // join up.
  y_ = std::min(y_ + std::max(lineHeight, feedAfter), kMaxHeight);
  ensureRows(y_);
}

// Kinds without a case, such as carriageReturn and drawerPulse, leave the paper unchanged.
void Paper::print(const Command& command) {
  switch (command.kind) {
    case CommandKind::text: {
      Item item;
      drawText(command.text, emphasis_, item.image);
      line_.push_back(std::move(item));
      break;
    }
    case CommandKind::lineFeed:
      printLine(lineSpacing_);
      break;
    case CommandKind::initialize:
      justification_ = 0;
      lineSpacing_ = kDefaultLineSpacing;
      emphasis_ = false;
      // What waits in the line is dropped unprinted; the paper so far and the cut count stay.
      line_.clear();
      break;
    case CommandKind::justification:
      justification_ = command.parameters.at(0);
      break;
    case CommandKind::emphasis:
      // Only the lowest bit counts: 1 and 3 switch bold on, 0 and 2 off.
      emphasis_ = command.parameters.at(0) & 1;
      break;
    case CommandKind::lineSpacing:
      lineSpacing_ = command.parameters.at(0);
      break;
    case CommandKind::defaultLineSpacing:
      lineSpacing_ = kDefaultLineSpacing;
      break;
    case CommandKind::feedLines:
      // Prints what the line holds, then feeds n lines.
      if (!line_.empty()) printLine(0);
      // At the default spacing, 3 lines move the paper 3 x 34 = 102 dots, on top of the height of
      // a line just printed.
      y_ = std::min(y_ + command.parameters.at(0) * lineSpacing_, kMaxHeight);
      ensureRows(y_);
      break;
    case CommandKind::feedDots:
      if (!line_.empty()) printLine(0);
      y_ = std::min(y_ + command.parameters.at(0), kMaxHeight);
      ensureRows(y_);
      break;
    case CommandKind::bitImage:
      // Only queued, so a band can share its line with text or other bands.
      line_.push_back(Item{command.image});
      break;
    case CommandKind::rasterImage: {
      // A raster block never joins the line: the waiting line goes out first, and the paper then
      // moves by exactly the block's height.
      if (!line_.empty()) printLine(0);
      int x = justification_ == 1 ? (width_ - command.image.width) / 2
              : justification_ == 2 ? width_ - command.image.width
                                    : 0;
      blit(command.image, std::max(x, 0), y_);
      y_ = std::min(y_ + command.image.height, kMaxHeight);
      ensureRows(y_);
      break;
    }
    case CommandKind::cut: {
      if (!line_.empty()) printLine(lineSpacing_);
      // A dashed line across the paper where the knife went through.
      ensureRows(y_ + 12);
      for (int x = 0; x < width_; ++x) {
        // Dashes and gaps are 8 dots each: columns 0 to 7 are black, 8 to 15 stay blank.
        if ((x / 8) % 2 == 0) pixels_[static_cast<std::size_t>(y_ + 6) * width_ + x] = 0;
      }
      y_ += 12;
      ++cuts_;
      break;
    }
    default:
      break;
  }
}

void Paper::finish() {
  if (!line_.empty()) printLine(lineSpacing_);
}

void Paper::writePng(const std::filesystem::path& file) const {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width_);
  image.height = static_cast<png_uint_32>(std::max(y_, 1));
  image.format = PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> blank;
  const std::uint8_t* rows = pixels_.data();
  // A PNG cannot have zero rows, so an empty paper is saved as one white row.
  if (y_ == 0) {
    blank.assign(static_cast<std::size_t>(width_), 255);
    rows = blank.data();
  }
  if (!png_image_write_to_file(&image, file.c_str(), 0, rows, width_, nullptr)) {
    std::string reason = image.message;
    png_image_free(&image);
    throw std::runtime_error("cannot write " + file.string() + ": " + reason);
  }
}

}  // namespace vz::printer_sim
