// Turns the image files the page sends (PNG, JPEG, GIF, BMP) into grey pixels for the printer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace vz::app {

// Grey levels 0 (black) to 255 (white), row by row from the top.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The largest image a receipt printer can take. Across: ESC * carries at most 1023 dots per band
// (nL + nH * 256 with nH at most 3), more than the widest roll prints (832 dots on 112 mm paper).
// Down: 16000 dots are 2 m of paper at 8 dots per millimetre, longer than any receipt; the limit
// keeps a decoded image at most about 16 megapixels, whatever size a file claims.
inline constexpr int kMaxPrintableWidth = 1023;
inline constexpr int kMaxPrintableHeight = 16000;

class ImageTooLargeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes the file to grey: colours by their luminance, transparent parts as white paper (pages
// render receipts on transparent canvases). None when the bytes are not an image of a known format
// or are damaged; ImageTooLargeError when the file declares a size no receipt printer can print,
// checked before anything is decoded.
std::optional<GreyImage> decodeImage(std::span<const std::uint8_t> file);

}  // namespace vz::app
