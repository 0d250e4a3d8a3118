// PNG files through libspng, with the size refused from the header, the image data's unpacked
// length held to what the declared size needs (an inflation bomb is refused after that much), and
// the pixels converted to grey row by row, so memory stays the grey image plus one row.
#include "app/services/printer_service/image_decoder.hpp"

#include <spng.h>
#include <zlib.h>

#include <array>
#include <memory>
#include <string>

namespace vz::app {
namespace {

// Chunks beyond this are no receipt's (a 1023-dot-wide RGBA row is 4 KiB; IDAT chunks are
// usually 8 to 64 KiB); ancillary chunks kept in memory are held to the same.
constexpr std::size_t kMaxPngChunk = 16u * 1024 * 1024;

std::uint32_t readPngBigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

[[noreturn]] void refusePng(const std::string& why) {
  throw ImageRefusedError("Image refused: the PNG file is damaged or truncated (" + why + ")");
}

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned bitDepth = 0;
  unsigned colourType = 0;
  bool interlaced = false;
};

// The IHDR chunk, read by hand so a size beyond the printer is named before any decoder runs.
PngHeader readPngHeader(std::span<const std::uint8_t> file) {
  if (file.size() < 33 || readPngBigEndian32(file.data() + 8) != 13 ||
      std::string(reinterpret_cast<const char*>(file.data() + 12), 4) != "IHDR") {
    refusePng("no image header");
  }
  PngHeader header{readPngBigEndian32(file.data() + 16), readPngBigEndian32(file.data() + 20), file[24], file[25],
                   file[28] == 1};
  checkPrintableSize(header.width, header.height);
  return header;
}

// The bytes the filtered rows of the declared image take: a filter byte per row, and for an
// interlaced image the same for each of the seven passes.
std::uint64_t pngRowBytesNeeded(const PngHeader& h) {
  unsigned channels = h.colourType == 2 ? 3 : h.colourType == 4 ? 2 : h.colourType == 6 ? 4 : 1;
  const std::uint64_t bitsPerPixel = std::uint64_t{channels} * h.bitDepth;
  auto rows = [&](std::uint64_t w, std::uint64_t rowCount) {
    if (w == 0 || rowCount == 0) return std::uint64_t{0};
    return rowCount * (1 + (w * bitsPerPixel + 7) / 8);
  };
  if (!h.interlaced) return rows(h.width, h.height);
  static constexpr std::array<std::array<unsigned, 4>, 7> kAdam7{{
      {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
  std::uint64_t total = 0;
  for (const auto& [x0, y0, dx, dy] : kAdam7) {
    std::uint64_t w = h.width > x0 ? (h.width - x0 + dx - 1) / dx : 0;
    std::uint64_t rowCount = h.height > y0 ? (h.height - y0 + dy - 1) / dy : 0;
    total += rows(w, rowCount);
  }
  return total;
}

// Unpacks the image data into a small scratch buffer, only counting, and refuses it as soon as it
// grows past what the declared size needs: the decoder then never meets the rest.
void checkPngInflatedLength(std::span<const std::uint8_t> file, const PngHeader& header) {
  const std::uint64_t budget = pngRowBytesNeeded(header);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw ImageRefusedError("Image refused: no memory to check the PNG data");
  std::unique_ptr<z_stream, int (*)(z_stream*)> ending(&stream, inflateEnd);
  std::array<std::uint8_t, 16384> scratch{};
  std::uint64_t unpacked = 0;
  bool ended = false;
  std::size_t at = 8;
  while (!ended && at + 12 <= file.size()) {
    const std::uint32_t length = readPngBigEndian32(file.data() + at);
    const std::string type(reinterpret_cast<const char*>(file.data() + at + 4), 4);
    if (length > file.size() - at - 12) break;
    if (type == "IDAT") {
      stream.next_in = const_cast<Bytef*>(file.data() + at + 8);
      stream.avail_in = length;
      while (stream.avail_in > 0 && !ended) {
        stream.next_out = scratch.data();
        stream.avail_out = static_cast<uInt>(scratch.size());
        int status = inflate(&stream, Z_NO_FLUSH);
        unpacked += scratch.size() - stream.avail_out;
        if (unpacked > budget) {
          throw ImageRefusedError("Image refused: its PNG data unpacks to more than the " + std::to_string(header.width) +
                                  " x " + std::to_string(header.height) + " pixels it declares need");
        }
        if (status == Z_STREAM_END) ended = true;
        else if (status != Z_OK) refusePng(stream.msg != nullptr ? stream.msg : "bad image data");
      }
    } else if (type == "IEND") {
      break;
    }
    at += 12 + std::size_t{length};
  }
}

}  // namespace

GreyImage decodePngFile(std::span<const std::uint8_t> file) {
  const PngHeader header = readPngHeader(file);
  checkPngInflatedLength(file, header);

  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) throw ImageRefusedError("Image refused: no memory for the PNG decoder");
  spng_set_image_limits(ctx.get(), kMaxPrintableWidth, kMaxPrintableHeight);
  spng_set_chunk_limits(ctx.get(), kMaxPngChunk, kMaxPngChunk);
  if (int error = spng_set_png_buffer(ctx.get(), file.data(), file.size())) refusePng(spng_strerror(error));

  const int format = SPNG_FMT_RGBA8;
  std::size_t rgbaSize = 0;
  if (int error = spng_decoded_image_size(ctx.get(), format, &rgbaSize)) refusePng(spng_strerror(error));
  GreyImage image;
  image.width = static_cast<int>(header.width);
  image.height = static_cast<int>(header.height);
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  if (header.interlaced) {
    // Rare for receipts: the passes are put together in one colour buffer, within the size checked.
    std::vector<std::uint8_t> rgba(rgbaSize);
    if (int error = spng_decode_image(ctx.get(), rgba.data(), rgba.size(), format, SPNG_DECODE_TRNS)) {
      refusePng(spng_strerror(error));
    }
    greyFromColour(rgba.data(), 4, image.pixels.size(), image.pixels.data());
    return image;
  }
  if (int error = spng_decode_image(ctx.get(), nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE)) {
    refusePng(spng_strerror(error));
  }
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 4);
  for (int y = 0; y < image.height; ++y) {
    int error = spng_decode_row(ctx.get(), row.data(), row.size());
    if (error != 0 && !(error == SPNG_EOI && y == image.height - 1)) refusePng(spng_strerror(error));
    greyFromColour(row.data(), 4, header.width, image.pixels.data() + static_cast<std::size_t>(y) * image.width);
  }
  return image;
}

}  // namespace vz::app
