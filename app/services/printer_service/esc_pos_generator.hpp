// ESC/POS byte sequences for receipt printers: paper feed, cut, the cash drawer pulse and column
// bit images. Each builder checks the capability profile first and refuses what the printer
// cannot do. The generator starts left-aligned, as a printer does after initialisation.
#pragma once

#include "app/services/printer_service/capability_profile.hpp"
#include "app/services/printer_service/image_decoder.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace vz::app {

using Bytes = std::vector<std::uint8_t>;

class EscPosGenerator {
 public:
  explicit EscPosGenerator(CapabilityProfile profile) : profile_(std::move(profile)) {}

  // ESC d n: print and feed n lines.
  Bytes feed(int lines) const;
  // Five line feeds, then GS V 48 (full cut).
  Bytes cut() const;
  // ESC p 1 51 48: a pulse on drawer connector pin 5, 102 ms on, 96 ms off.
  Bytes drawerPulse() const;
  // Centred 24-dot double-density column image (ESC * 33), one band per 24 rows with blank rows
  // padded below up to the next multiple of 24 above the height; a dot where grey < 128.
  Bytes image(const GreyImage& image) const;

  // The job for one image: feed, the image (when there is one), feed, cut.
  Bytes imageJob(const std::optional<GreyImage>& image) const;

 private:
  CapabilityProfile profile_;
};

}  // namespace vz::app
