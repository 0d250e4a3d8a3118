/*
 * Chooses by its leading bytes what happens to an image file: PNG and JPEG go to their decoders,
 * GIF and BMP are refused by name, and anything else gives an empty result, not an error. The size
 * check and the grey conversion are separate functions that decodeImage does not call itself.
 */
#include "app/services/printer_service/image_decoder.hpp"

#include <algorithm>
#include <string>

namespace vz::app {
namespace {

bool startsWithBytes(std::span<const std::uint8_t> file, std::initializer_list<std::uint8_t> prefix) {
  // The length is compared first, so a file shorter than the prefix is not read past its end.
  return file.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), file.begin());
}

}  // namespace

void checkPrintableSize(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) throw ImageRefusedError("Image refused: it declares no pixels");
  if (width > static_cast<std::uint64_t>(kMaxPrintableWidth) || height > static_cast<std::uint64_t>(kMaxPrintableHeight)) {
    throw ImageTooLargeError("Image too large to print: " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels (a receipt printer takes at most " + std::to_string(kMaxPrintableWidth) +
                             " dots across and " + std::to_string(kMaxPrintableHeight) + " down)");
  }
}

void greyFromColour(const std::uint8_t* in, int channels, std::size_t count, std::uint8_t* out) {
  // The weights add up to 256, so the shift keeps white at 255. Pure red gives 255 * 77 >> 8 = 76.
  auto luminance = [](unsigned r, unsigned g, unsigned b) { return (r * 77 + g * 150 + b * 29) >> 8; };
  // Adding 127 before the division rounds to the nearest level. Alpha 0 gives 255 whatever the
  // colour, and black at alpha 128 gives 32512 / 255 = 127.
  auto onPaper = [](unsigned grey, unsigned alpha) { return (grey * alpha + 255 * (255 - alpha) + 127) / 255; };
  if (channels == 3) {
    for (std::size_t i = 0; i < count; ++i, in += 3) out[i] = static_cast<std::uint8_t>(luminance(in[0], in[1], in[2]));
    return;
  }
  for (std::size_t i = 0; i < count; ++i, in += 4) {
    out[i] = static_cast<std::uint8_t>(onPaper(luminance(in[0], in[1], in[2]), in[3]));
  }
}

std::optional<GreyImage> decodeImage(std::span<const std::uint8_t> file) {
  if (startsWithBytes(file, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return decodePngFile(file);
  if (startsWithBytes(file, {0xFF, 0xD8, 0xFF})) return decodeJpegFile(file);
  // No decoder for these that we would trust with outside bytes: say so instead of feeding paper.
  if (startsWithBytes(file, {'G', 'I', 'F', '8'})) {
    throw ImageRefusedError("Image refused: GIF images are not printed; send PNG or JPEG");
  }
  // Other data can begin with the letters BM too, so the header size stored low byte first at
  // offset 14 must also be one of the listed values. The length test comes before those bytes are
  // read.
  if (startsWithBytes(file, {'B', 'M'}) && file.size() >= 26 && file[15] == 0 && file[16] == 0 && file[17] == 0 &&
      (file[14] == 12 || file[14] == 40 || file[14] == 56 || file[14] == 108 || file[14] == 124)) {
    throw ImageRefusedError("Image refused: BMP images are not printed; send PNG or JPEG");
  }
  return std::nullopt;
}

}  // namespace vz::app
