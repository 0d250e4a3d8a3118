// Image files for printing tests, written with stb_image_write (Debian's libstb-dev) so the
// decoder under test reads files it did not write itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vz::testing {

using Pixel = std::function<std::uint8_t(int x, int y)>;  // grey level

std::vector<std::uint8_t> greyPng(int width, int height, const Pixel& grey);
// RGBA: `grey` as colour, `alpha` as coverage.
std::vector<std::uint8_t> rgbaPng(int width, int height, const Pixel& grey, const Pixel& alpha);
std::vector<std::uint8_t> rgbJpeg(int width, int height, const Pixel& grey);
std::vector<std::uint8_t> rgbBmp(int width, int height, const Pixel& grey);
// A 1 x 1 GIF whose one pixel is black.
std::vector<std::uint8_t> blackPixelGif();
// A PNG signature and header that claim `width` x `height` pixels, with no pixel data after them.
std::vector<std::uint8_t> pngHeaderClaiming(std::uint32_t width, std::uint32_t height);

// A grey PNG that declares `width` x `height` pixels but whose image data unpacks to `unpacked`
// zero bytes (an inflation bomb: 1 GiB takes about 1 MB). Built from repeated flushed deflate
// blocks, so even a huge one is made in milliseconds; checksums are right.
std::vector<std::uint8_t> inflationBombPng(std::uint32_t width, std::uint32_t height, std::uint64_t unpacked);

// A receipt-like picture: black text-like bars on white, a frame, a grey gradient.
std::uint8_t receiptPixel(int x, int y);

// Standard base64 of the bytes, written independently of the product's decoder.
std::string base64Of(const std::vector<std::uint8_t>& bytes);

}  // namespace vz::testing
