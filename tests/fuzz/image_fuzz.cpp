// Any file through the image decoding the printer uses: it is no image, or refused with
// ImageRefusedError, or a grey image within the printer's size whose pixels are all there. Run
// with -rss_limit_mb=512: whatever size a file claims, decoding stays within it.
#include "app/services/printer_service/image_decoder.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto image = vz::app::decodeImage(vz::fuzz::bytesOf(data, size));
    if (!image) return 0;
    FUZZ_CHECK(image->width >= 1 && image->width <= vz::app::kMaxPrintableWidth);
    FUZZ_CHECK(image->height >= 1 && image->height <= vz::app::kMaxPrintableHeight);
    FUZZ_CHECK(image->pixels.size() == std::size_t(image->width) * std::size_t(image->height));
  } catch (const vz::app::ImageRefusedError&) {
  }
  return 0;
}
