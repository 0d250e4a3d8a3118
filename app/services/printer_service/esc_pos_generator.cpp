/*
 * Builds ESC/POS commands as plain byte vectors and sends nothing itself. imageJob joins the other
 * builders' output into one job; image does the main work, cutting the picture into bands of 24
 * rows and turning each from rows of grey pixels into columns of dots. The profile is fixed at
 * construction and the methods are const, so a call leaves nothing behind for the next. A refused
 * command throws before any bytes are returned.
 */
#include "app/services/printer_service/esc_pos_generator.hpp"

#include "engine/debug_log.hpp"

#include <stdexcept>
#include <string>

namespace vz::app {
namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t GS = 0x1D;
constexpr std::uint8_t FS = 0x1C;
constexpr std::uint8_t LF = 0x0A;

constexpr int kBandHeight = 24;
constexpr std::uint8_t kDarkBelow = 128;  // a dot where the grey level is darker than this

void append(Bytes& out, std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }

std::runtime_error unsupported(const CapabilityProfile& profile, const std::string& what) {
  return std::runtime_error("The printer profile \"" + profile.name + "\" (" + profile.file.string() +
                            ") says the printer cannot " + what);
}

}  // namespace

Bytes EscPosGenerator::feed(int lines) const {
  // The count travels in a single byte, so 256 would otherwise wrap round to 0.
  if (lines < 0 || lines > 255) throw std::invalid_argument("A paper feed takes 0 to 255 lines");
  return {ESC, 'd', static_cast<std::uint8_t>(lines)};
}

Bytes EscPosGenerator::cut() const {
  if (!profile_.paperFullCut) throw unsupported(profile_, "cut paper");
  return {LF, LF, LF, LF, LF, GS, 'V', 0x30};
}

Bytes EscPosGenerator::drawerPulse() const {
  if (!profile_.pulseStandard) throw unsupported(profile_, "open a cash drawer");
  return {ESC, 'p', 0x31, 0x33, 0x30};
}

Bytes EscPosGenerator::image(const GreyImage& image) const {
  if (!profile_.bitImageColumn) throw unsupported(profile_, "print column bit images");
  if (image.width <= 0 || image.height <= 0 || image.width > kMaxPrintableWidth) {
    throw std::invalid_argument("A column bit image is 1 to " + std::to_string(kMaxPrintableWidth) + " dots wide");
  }
  if (image.width > profile_.dotsPerLine) {
    debugLog("Printing an image of " + std::to_string(image.width) + " dots on a printer of " +
             std::to_string(profile_.dotsPerLine) + ": the printer leaves out what does not fit");
  }
  const int width = image.width;
  // A height of 50 gives 50 / 24 + 1 = 3 bands, the third with two image rows. A height of 48 also
  // gives 3, the last one blank.
  const int bands = image.height / kBandHeight + 1;
  // Five command bytes, three bytes for each column and a line feed: a width of 576 takes 5 + 1728
  // + 1 = 1734 bytes.
  const std::size_t bandSize = 5 + 3 * static_cast<std::size_t>(width) + 1;

  Bytes out;
  out.reserve(7 + 3 + bands * bandSize + 2);
  append(out, {ESC, 'a', 0x31});  // centre: the generator stands at left
  append(out, {FS, '.'});         // cancel Kanji character mode
  append(out, {ESC, '3', 0x00});  // line spacing 0: bands touch
  for (int band = 0; band < bands; ++band) {
    // The width goes low byte first: 576 is sent as 0x40, 0x02.
    append(out, {ESC, '*', 33, static_cast<std::uint8_t>(width & 0xFF), static_cast<std::uint8_t>(width >> 8)});
    const std::size_t columns = out.size();
    // Filled with zeros, so the loop only has to set dark dots and rows below the picture stay
    // white. The data pointer is taken after the resize, because growing may move the buffer.
    out.resize(columns + 3 * static_cast<std::size_t>(width), 0);
    std::uint8_t* data = out.data() + columns;
    // Row by row (the order pixels lie in memory): row r of the band is bit 7 - r % 8 of the
    // column's byte r / 8, top dot in the most significant bit.
    for (int r = 0; r < kBandHeight; ++r) {
      const int y = band * kBandHeight + r;
      if (y >= image.height) break;
      const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * width;
      const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (r % 8));
      // Row 10 of a band goes into byte 1 of each column, as bit 0x80 >> 2 = 0x20. Steps of three
      // then reach the same byte of the next column.
      std::uint8_t* byte = data + r / 8;
      for (int x = 0; x < width; ++x, byte += 3) {
        if (row[x] < kDarkBelow) *byte |= bit;
      }
    }
    out.push_back(LF);
  }
  // The printer keeps a line spacing until told otherwise, so without this later text lines would
  // be set with spacing 0.
  append(out, {ESC, '2'});  // default line spacing
  return out;
}

Bytes EscPosGenerator::imageJob(const std::optional<GreyImage>& picture) const {
  Bytes job = feed(2);
  if (picture) {
    Bytes bits = image(*picture);
    job.insert(job.end(), bits.begin(), bits.end());
  }
  Bytes after = feed(2);
  job.insert(job.end(), after.begin(), after.end());
  // Throws when the profile has no full cut, and then the whole job fails: the picture is not
  // printed uncut.
  Bytes paperCut = cut();
  job.insert(job.end(), paperCut.begin(), paperCut.end());
  return job;
}

}  // namespace vz::app
