// printing-fixture-files: writes what the printing tests of the Windows build (under Wine) compare
// against, so both platforms are held to the same bytes: the 576 x 50 receipt picture of the
// printing tests, base64-encoded as the page sends it, and the ESC/POS job those tests expect for it.
//   printing-fixture-files DIR   -> DIR/receipt.base64, DIR/receipt.job
#include "app/services/printer_service/printer_service.hpp"
#include "app/services/printer_service/capability_profile.hpp"
#include "tests/printing/test_images.hpp"
#include "tests/support/build_paths.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: printing-fixture-files DIR\n";
    return 2;
  }
  std::filesystem::path dir = argv[1];
  vz::app::CapabilityProfile::overrideDefaultPath(vz::testing::build_paths::defaultPrinterProfile);
  auto png = vz::testing::greyPng(576, 50, vz::testing::receiptPixel);
  auto job = vz::app::ImageJobs::escPosImageJob(png);
  std::ofstream(dir / "receipt.base64", std::ios::binary) << vz::testing::base64Of(png);
  std::ofstream out(dir / "receipt.job", std::ios::binary);
  out.write(reinterpret_cast<const char*>(job.data()), static_cast<std::streamsize>(job.size()));
  return out ? 0 : 1;
}
