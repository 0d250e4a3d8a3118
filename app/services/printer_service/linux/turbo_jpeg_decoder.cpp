// JPEG files through libjpeg-turbo: the size refused from the header before decoding, progressive
// files held to libjpeg-turbo's scan limit, and any warning (a truncated or damaged file) refused.
#include "app/services/printer_service/image_decoder.hpp"

#include <turbojpeg.h>

#include <memory>
#include <string>

namespace vz::app {
namespace {

[[noreturn]] void refuseJpeg(tjhandle handle) {
  throw ImageRefusedError(std::string("Image refused: the JPEG file is damaged or truncated (") +
                          tjGetErrorStr2(handle) + ")");
}

}  // namespace

GreyImage decodeJpegFile(std::span<const std::uint8_t> file) {
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
  if (!handle) throw ImageRefusedError("Image refused: no memory for the JPEG decoder");
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colourspace = 0;
  if (tjDecompressHeader3(handle.get(), file.data(), static_cast<unsigned long>(file.size()), &width, &height,
                          &subsampling, &colourspace) != 0) {
    refuseJpeg(handle.get());
  }
  checkPrintableSize(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  if (tjDecompress2(handle.get(), file.data(), static_cast<unsigned long>(file.size()), rgb.data(), width, 0, height,
                    TJPF_RGB, TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING) != 0) {
    refuseJpeg(handle.get());
  }
  GreyImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<std::size_t>(width) * height);
  greyFromColour(rgb.data(), 3, image.pixels.size(), image.pixels.data());
  return image;
}

}  // namespace vz::app
