#include "app/services/printer_service/image_decoder.hpp"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <string_view>

// stb_image from Debian's libstb-dev, only the formats pages send: every decoder left out is one
// less parser for outside bytes, and TGA (no signature) would read arbitrary bytes as an image.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace vz::app {

std::optional<GreyImage> decodeImage(std::span<const std::uint8_t> file) {
  if (file.empty() || file.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const auto length = static_cast<int>(file.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  // Each enabled decoder reads its own header. One that knows the format but refuses the size as
  // beyond memory says "too large": that is no receipt either, and must not pass as "no image".
  using HeaderReader = int (*)(stbi__context*, int*, int*, int*);
  bool recognised = false;
  for (HeaderReader readHeader : {stbi__png_info, stbi__jpeg_info, stbi__gif_info, stbi__bmp_info}) {
    stbi__g_failure_reason = "";
    stbi__context context;
    stbi__start_mem(&context, file.data(), length);
    if (readHeader(&context, &width, &height, &channels)) {
      recognised = true;
      break;
    }
    const char* reason = stbi_failure_reason();
    if (reason != nullptr && std::string_view(reason) == "too large") {
      throw ImageTooLargeError("Image too large to print: the file declares more pixels than can be decoded (a receipt "
                               "printer takes at most " + std::to_string(kMaxPrintableWidth) + " dots across and " +
                               std::to_string(kMaxPrintableHeight) + " down)");
    }
  }
  if (!recognised) return std::nullopt;
  if (width > kMaxPrintableWidth || height > kMaxPrintableHeight) {
    throw ImageTooLargeError("Image too large to print: " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels (a receipt printer takes at most " + std::to_string(kMaxPrintableWidth) +
                             " dots across and " + std::to_string(kMaxPrintableHeight) + " down)");
  }

  std::unique_ptr<stbi_uc, void (*)(void*)> decoded(
      stbi_load_from_memory(file.data(), length, &width, &height, &channels, 0), stbi_image_free);
  if (!decoded || width <= 0 || height <= 0) return std::nullopt;

  GreyImage image;
  image.width = width;
  image.height = height;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  image.pixels.resize(count);
  const stbi_uc* in = decoded.get();
  std::uint8_t* out = image.pixels.data();
  // Luminance with the weights of ITU-R BT.601 in fixed point; alpha blends towards white paper.
  auto luminance = [](unsigned r, unsigned g, unsigned b) { return (r * 77 + g * 150 + b * 29) >> 8; };
  auto onPaper = [](unsigned grey, unsigned alpha) { return (grey * alpha + 255 * (255 - alpha) + 127) / 255; };
  switch (channels) {
    case 1:
      std::copy(in, in + count, out);
      break;
    case 2:
      for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(onPaper(in[2 * i], in[2 * i + 1]));
      break;
    case 3:
      for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>(luminance(in[3 * i], in[3 * i + 1], in[3 * i + 2]));
      }
      break;
    case 4:
      for (std::size_t i = 0; i < count; ++i) {
        const stbi_uc* p = in + 4 * i;
        out[i] = static_cast<std::uint8_t>(onPaper(luminance(p[0], p[1], p[2]), p[3]));
      }
      break;
    default:
      return std::nullopt;
  }
  return image;
}

}  // namespace vz::app
