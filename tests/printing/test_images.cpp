/*
 * Builds test images in memory, in two ways. The greyscale pictures run from a pixel function
 * through pixels() into the stb writer, which hands its output to collect() piece by piece. The
 * GIF, the bare PNG header and the inflation bomb are assembled byte by byte, with zlib supplying
 * the compression and the CRC. receiptPixel() is a repeatable picture to feed the first group, and
 * base64Of() turns finished bytes into text.
 */
#include "tests/printing/test_images.hpp"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace vz::testing {
namespace {

// May be called several times for one image, so it appends to the vector behind `context` and
// never replaces it.
void collect(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  auto* bytes = static_cast<std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// Rows run top to bottom with channels interleaved and no padding, the layout the stb writers
// expect. `grey` is called once per pixel and fills channels 0 to 2. `alpha` is read only for
// channel 3, which is why callers with fewer than four channels can pass nullptr.
std::vector<std::uint8_t> pixels(int width, int height, int channels, const Pixel& grey, const Pixel* alpha) {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t g = grey(x, y);
      for (int c = 0; c < channels; ++c) out.push_back(c == 3 ? (*alpha)(x, y) : g);
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> greyPng(int width, int height, const Pixel& grey) {
  std::vector<std::uint8_t> out;
  auto data = pixels(width, height, 1, grey, nullptr);
  stbi_write_png_to_func(collect, &out, width, height, 1, data.data(), width);
  return out;
}

std::vector<std::uint8_t> rgbaPng(int width, int height, const Pixel& grey, const Pixel& alpha) {
  std::vector<std::uint8_t> out;
  auto data = pixels(width, height, 4, grey, &alpha);
  // The last argument is the row stride in bytes, so four channels make it width * 4.
  stbi_write_png_to_func(collect, &out, width, height, 4, data.data(), width * 4);
  return out;
}

std::vector<std::uint8_t> rgbJpeg(int width, int height, const Pixel& grey) {
  std::vector<std::uint8_t> out;
  auto data = pixels(width, height, 3, grey, nullptr);
  // Quality 95 is still lossy: decoded grey levels may differ slightly from `grey`.
  stbi_write_jpg_to_func(collect, &out, width, height, 3, data.data(), 95);
  return out;
}

std::vector<std::uint8_t> rgbBmp(int width, int height, const Pixel& grey) {
  std::vector<std::uint8_t> out;
  auto data = pixels(width, height, 3, grey, nullptr);
  stbi_write_bmp_to_func(collect, &out, width, height, 3, data.data());
  return out;
}

std::vector<std::uint8_t> blackPixelGif() {
  // Header, 1 x 1 screen with a two-colour table (black, white), one image, LZW data: clear,
  // index 0, end.
  return {'G', 'I', 'F', '8', '9', 'a', 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
          0xFF, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
}

std::vector<std::uint8_t> pngHeaderClaiming(std::uint32_t width, std::uint32_t height) {
  // The length 0x0D counts the 13 header bytes: two 4-byte sizes and five single-byte fields.
  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  // 8-bit RGBA, no interlace; then a CRC the decoder reads but a header check does not need.
  for (std::uint8_t b : {8, 6, 0, 0, 0, 0, 0, 0, 0}) out.push_back(b);
  return out;
}

namespace {

void appendPngBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length field counts only the data, while the CRC covers the type and the data, so `start` is
// taken after the length is written. An empty chunk such as IEND may pass nullptr with size 0.
void appendPngChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size) {
  appendPngBigEndian32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  appendPngBigEndian32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

}  // namespace

std::vector<std::uint8_t> inflationBombPng(std::uint32_t width, std::uint32_t height, std::uint64_t unpacked) {
  constexpr std::size_t kPiece = 1u << 20;
  const std::uint64_t pieces = unpacked / kPiece;
  if (pieces < 3 || unpacked % kPiece != 0) throw std::invalid_argument("inflationBombPng wants whole MiB, at least 3");
  std::vector<std::uint8_t> zeros(kPiece, 0);
  z_stream stream{};
  deflateInit(&stream, 9);
  auto compressPiece = [&] {
    // Room for the worst case plus the flush marker, so that one deflate call takes the whole
    // piece.
    std::vector<std::uint8_t> out(deflateBound(&stream, kPiece) + 64);
    stream.next_in = zeros.data();
    stream.avail_in = static_cast<uInt>(kPiece);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // A sync flush emits all pending output but keeps the stream open, so the pieces can be joined
    // end to end.
    deflate(&stream, Z_SYNC_FLUSH);
    out.erase(out.end() - static_cast<std::ptrdiff_t>(stream.avail_out), out.end());
    return out;
  };
  // After a flush the stream is byte-aligned and its window all zeros: every further piece of
  // zeros compresses to the same bytes, which can then simply be repeated.
  std::vector<std::uint8_t> idat = compressPiece();
  std::vector<std::uint8_t> repeated = compressPiece();
  // The first piece is kept apart because it also holds the zlib header and starts with an empty
  // window; only the second and third are expected to match.
  if (compressPiece() != repeated) throw std::logic_error("deflate did not repeat itself");
  // The stream is dropped without Z_FINISH, so its closing block and checksum are added by hand
  // below.
  deflateEnd(&stream);
  // Starts at 1 because idat already holds the first piece.
  for (std::uint64_t i = 1; i < pieces; ++i) idat.insert(idat.end(), repeated.begin(), repeated.end());
  // An empty final block, then the Adler-32 of `unpacked` zero bytes (a = 1, b = n mod 65521).
  idat.push_back(0x03);
  idat.push_back(0x00);
  // For 3 MiB, n = 3145728 and n mod 65521 = 720 (0x02D0), so the bytes are 02 D0 00 01.
  appendPngBigEndian32(idat, static_cast<std::uint32_t>(((unpacked % 65521) << 16) | 1));

  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> header;
  appendPngBigEndian32(header, width);
  appendPngBigEndian32(header, height);
  for (std::uint8_t b : {8, 0, 0, 0, 0}) header.push_back(b);
  appendPngChunk(out, "IHDR", header.data(), header.size());
  // PNG readers join consecutive IDAT chunks into one zlib stream, so the cuts may fall anywhere
  // in it.
  for (std::size_t at = 0; at < idat.size(); at += 65536) {
    appendPngChunk(out, "IDAT", idat.data() + at, std::min<std::size_t>(65536, idat.size() - at));
  }
  appendPngChunk(out, "IEND", nullptr, 0);
  return out;
}

// The order of the tests matters: the frame wins over the bars, and the bars over the shading. At
// (10, 12) y / 12 is 1 and x / 7 is 1, giving 20; at (28, 12) x / 7 is 4, a gap, giving 120 + 208
// % 136 = 192. The shading spans 120 to 255, so a few background dots also fall below a threshold
// of 128.
std::uint8_t receiptPixel(int x, int y) {
  if (x < 4 || y < 4) return 0;                                // frame
  if ((y / 12) % 3 == 1 && (x / 7) % 5 != 4) return 20;       // rows of "text"
  return static_cast<std::uint8_t>(120 + (x * 7 + y) % 136);  // background shading around 128
}

std::string base64Of(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Takes full groups of three: 4D 61 6E splits into 19, 22, 5, 46, which is "TWFu". One or two
  // bytes may remain for the branches below.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One byte left gives two characters and two pads: 4D becomes "TQ==".
  if (i + 1 == bytes.size()) {
    unsigned v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    // Two bytes left give three characters and one pad: 4D 61 becomes "TWE=".
    unsigned v = bytes[i] << 16 | bytes[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace vz::testing
