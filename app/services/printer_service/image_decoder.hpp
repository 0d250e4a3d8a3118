// Turns the image files the page sends (PNG, JPEG) into grey pixels for the printer, within
// limits that hold whatever a file claims: the declared size, the unpacked data, JPEG scans.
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
// The base64 text of an image file the page may send: four times the largest receipt image the
// printer can take, as an uncompressed file.
inline constexpr std::size_t kMaxImageBase64Length = 16u * 1024 * 1024;

// An image file that is not printed: damaged, truncated, of a refused format, or beyond a limit.
class ImageRefusedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that declares a size no receipt printer can print (checked before anything is decoded).
class ImageTooLargeError : public ImageRefusedError {
 public:
  using ImageRefusedError::ImageRefusedError;
};

// Decodes the file to grey: colours by their luminance, transparent parts as white paper (pages
// render receipts on transparent canvases). None when the bytes are no image of a known kind;
// ImageTooLargeError for a size beyond the printer; ImageRefusedError for a damaged or truncated
// file, data that unpacks to more than its size needs, too many JPEG scans, and GIF or BMP files.
// Pure and blocking: the printer service runs it on its decoding thread.
std::optional<GreyImage> decodeImage(std::span<const std::uint8_t> file);

// The platform's decoders behind decodeImage, for files whose signature says PNG or JPEG; the
// size was not checked yet. Each fails with ImageRefusedError / ImageTooLargeError.
GreyImage decodePngFile(std::span<const std::uint8_t> file);
GreyImage decodeJpegFile(std::span<const std::uint8_t> file);

// Refuses a declared size beyond the printer, naming it.
void checkPrintableSize(std::uint64_t width, std::uint64_t height);

// Our grey conversion, the same whichever decoder produced the pixels: luminance with the weights
// of ITU-R BT.601 in fixed point; alpha blends towards white paper. `channels` is 3 (RGB) or 4
// (RGBA, not premultiplied).
void greyFromColour(const std::uint8_t* in, int channels, std::size_t count, std::uint8_t* out);

}  // namespace vz::app
