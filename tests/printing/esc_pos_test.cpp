// The ESC/POS generator, its capability profile, strict base64 and image decoding, against the
// byte sequences receipt printers expect.
#include "app/services/printer_service/base64.hpp"
#include "app/services/printer_service/capability_profile.hpp"
#include "app/services/printer_service/esc_pos_generator.hpp"
#include "app/services/printer_service/image_decoder.hpp"
#include "tests/printing/test_images.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/scratch_dir.hpp"
#include "tests/zvt/hex_bytes.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vz::testing {
namespace {

using app::Bytes;
using app::CapabilityProfile;
using app::EscPosGenerator;
using app::GreyImage;

// Checks the receipt printing building blocks without any printer: literal byte sequences are
// compared with what the generator returns, and small generated images are run through the
// decoder. A capability profile is loaded first, because the generator takes one and consults it
// for each command it may emit. The base64 and decoder tests stand on their own. Expected failures
// are caught and compared by text, so the wording of those errors is part of what is pinned here.
CapabilityProfile defaultProfile() { return CapabilityProfile::load(build_paths::defaultPrinterProfile); }

// Every pixel starts at 255, which yields no dot, so a test only has to set the pixels it wants
// printed.
GreyImage blank(int width, int height) { return GreyImage{width, height, std::vector<std::uint8_t>(width * height, 255)}; }

// `from + count` must not exceed the size of `bytes`; the iterators are not checked.
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

TEST(EscPosGenerator, DrawerPulseFeedAndCutAreTheReceiptPrinterCommands) {
  // The profile has to offer both the pulse and the full cut, since a generator throws for a
  // command its profile lacks.
  EscPosGenerator generator(defaultProfile());
  EXPECT_EQ(hexText(generator.drawerPulse()), "1B 70 31 33 30");
  EXPECT_EQ(hexText(generator.feed(2)), "1B 64 02");
  EXPECT_EQ(hexText(generator.cut()), "0A 0A 0A 0A 0A 1D 56 30");
}

TEST(EscPosGenerator, ImageOf576x50IsThreeBandsPaddedTo72Rows) {
  Bytes job = EscPosGenerator(defaultProfile()).imageJob(blank(576, 50));
  // One band is 24 rows: a 5-byte header, three bytes for each of the 576 columns and a closing
  // line feed, 1734 bytes in all.
  const std::size_t band = 5 + 576 * 3 + 1;
  // In order: feed, centring and mode bytes, line spacing, bands, spacing reset, feed and cut.
  // That makes 24 + 3 * 1734 = 5226 bytes. It is an ASSERT because the slices below would read
  // past a shorter job.
  ASSERT_EQ(job.size(), 3 + 5 + 3 + 3 * band + 2 + 3 + 8);
  EXPECT_EQ(hexText(slice(job, 0, 11)), "1B 64 02 1B 61 31 1C 2E 1B 33 00");
  for (std::size_t b = 0; b < 3; ++b) {
    // The last two header bytes are the width, low byte first: 0x0240 is 576.
    EXPECT_EQ(hexText(slice(job, 11 + b * band, 5)), "1B 2A 21 40 02") << "band " << b;
    EXPECT_EQ(job[11 + b * band + band - 1], 0x0A) << "band " << b;
  }
  EXPECT_EQ(hexText(slice(job, 11 + 3 * band, 13)), "1B 32 1B 64 02 0A 0A 0A 0A 0A 1D 56 30");
}

TEST(EscPosGenerator, DotsGoTopToBottomMostSignificantBitFirstWhereGreyIsBelow128) {
  GreyImage image = blank(2, 25);
  // Pixels are stored row by row, so the factor 2 is the width of this image and must change with
  // it.
  auto set = [&](int x, int y, std::uint8_t grey) { image.pixels[y * 2 + x] = grey; };
  set(0, 0, 0);      // band 0, column 0, first byte, top bit
  set(1, 9, 127);    // band 0, column 1, second byte, second bit: just dark enough
  set(0, 10, 128);   // not dark enough: no dot
  set(0, 23, 0);     // band 0, column 0, third byte, lowest bit
  set(1, 24, 0);     // band 1, column 1, first byte, top bit
  // Height 25 needs a second band for its last row. In band 0, column 0 gives 80 00 01 (rows 0 and
  // 23) and column 1 gives 00 40 00, since row 9 is the second bit of the second byte. A dot for
  // the grey 128 in row 10 would have turned column 0 into 80 20 01.
  Bytes sequence = EscPosGenerator(defaultProfile()).image(image);
  EXPECT_EQ(hexText(sequence),
            "1B 61 31 1C 2E 1B 33 00 "
            "1B 2A 21 02 00 80 00 01 00 40 00 0A "
            "1B 2A 21 02 00 00 00 00 80 00 00 0A "
            "1B 32");
}

TEST(EscPosGenerator, HeightsThatAreMultiplesOf24GainABlankBand) {
  // 48 rows fill exactly two bands, yet three come out. The count is height / 24 + 1, which also
  // gives 2 for 25 rows and 3 for 50.
  GreyImage image{1, 48, std::vector<std::uint8_t>(48, 0)};
  Bytes sequence = EscPosGenerator(defaultProfile()).image(image);
  EXPECT_EQ(hexText(sequence),
            "1B 61 31 1C 2E 1B 33 00 "
            "1B 2A 21 01 00 FF FF FF 0A "
            "1B 2A 21 01 00 FF FF FF 0A "
            "1B 2A 21 01 00 00 00 00 0A "
            "1B 32");
}

TEST(EscPosGenerator, AJobWithoutAnImageIsTwoFeedsAndTheCut) {
  // With no image the centring, line spacing and band commands are all left out, so 3 + 3 + 8 = 14
  // bytes remain.
  Bytes job = EscPosGenerator(defaultProfile()).imageJob(std::nullopt);
  EXPECT_EQ(hexText(job), "1B 64 02 1B 64 02 0A 0A 0A 0A 0A 1D 56 30");
}

class CapabilityProfileTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& text) {
    auto file = dir_ / "profile.json";
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // anyone loads the file. A second call in the same test replaces the first text.
    std::ofstream(file) << text;
    return file;
  }
  std::string failure(const std::filesystem::path& file) {
    try {
      CapabilityProfile::load(file);
    } catch (const std::exception& e) {
      return e.what();
    }
    // A profile that loads gives this marker, which contains neither a path nor the expected
    // prefix, so the comparisons in the tests fail on it.
    return "no failure";
  }
  ScratchDir dir_{"vz-profile"};
};

TEST_F(CapabilityProfileTest, TheInstalledDefaultDescribesAn80mm576DotPrinter) {
  auto profile = defaultProfile();
  EXPECT_EQ(profile.paperWidthMm, 80);
  EXPECT_EQ(profile.dotsPerLine, 576);
  EXPECT_TRUE(profile.bitImageColumn && profile.paperFullCut && profile.pulseStandard);
}

TEST_F(CapabilityProfileTest, MissingOrBrokenProfilesFailWithTheFileName) {
  auto missing = dir_ / "nowhere.json";
  EXPECT_NE(failure(missing).find(missing.string()), std::string::npos) << failure(missing);
  // In turn: a syntax error, a list in place of an object, no `dotsPerLine`, a number given as
  // text, and a feature flag that is a number and not a boolean.
  for (const char* text : {"{not json", "[]", R"({"name": "x", "paperWidthMm": 80, "features": {}})",
                           R"({"name": "x", "paperWidthMm": 80, "dotsPerLine": "576", "features": {}})",
                           R"({"name": "x", "paperWidthMm": 80, "dotsPerLine": 576, "features": {"paperFullCut": 1}})"}) {
    auto file = write(text);
    std::string message = failure(file);
    // `rfind(prefix, 0)` can only match at position 0, so this means "starts with".
    EXPECT_EQ(message.rfind("Printer profile " + file.string() + ": ", 0), 0u) << text << " -> " << message;
  }
}

TEST_F(CapabilityProfileTest, AGeneratorRefusesWhatTheProfileSaysThePrinterCannotDo) {
  // `paperFullCut` is left out and not set to false. Loading still succeeds; the gap only shows
  // when the cut is requested.
  auto file = write(R"({"name": "No cutter", "paperWidthMm": 58, "dotsPerLine": 384,
                        "features": {"bitImageColumn": true, "pulseStandard": true}})");
  EscPosGenerator generator(CapabilityProfile::load(file));
  EXPECT_EQ(hexText(generator.drawerPulse()), "1B 70 31 33 30");
  try {
    generator.cut();
    // Without this line the test would pass if `cut()` simply returned.
    FAIL() << "cut without a cutter";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
  }
}

TEST(StrictBase64, DecodesTheStandardAlphabetWithPadding) {
  struct Case {
    const char* text;
    const char* hex;
  };
  // The padding decides the length: two signs leave one byte, one leaves two. "+/+/" covers the
  // last two characters of the alphabet, values 62 and 63.
  for (const Case& c : {Case{"", ""}, Case{"AA==", "00"}, Case{"AAE=", "00 01"}, Case{"AAEC", "00 01 02"},
                        Case{"+/+/", "FB FF BF"}, Case{"iVBORw0KGgo=", "89 50 4E 47 0D 0A 1A 0A"}}) {
    EXPECT_EQ(hexText(app::decodeBase64(c.text)), c.hex) << c.text;
  }
}

TEST(StrictBase64, RefusesEverythingElse) {
  // "AB==" and "AAF=" have a valid length and alphabet, but the bits that padding discards are not
  // zero. A lenient decoder would read them as 00 and 00 01, the same as "AA==" and "AAE=". "-_-_"
  // is the URL variant of the alphabet.
  for (const char* text : {"AA=", "AAA", "A===", "====", "AA==AA==", "AA=A", "-_-_", "AA AA", "AAAA\n",
                           "data:image/png;base64,AAAA", "AB==", "AAF=", "QUJD\xC3\xA4"}) {
    try {
      app::decodeBase64(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("base64"), std::string::npos) << e.what();
    }
  }
}

TEST(ImageDecoder, ReadsPngAndJpegAsGrey) {
  // Black left half, white right half. The pixels sampled below lie well away from the edge at x =
  // 8, and the limits 64 and 192 leave room for JPEG loss.
  auto bar = [](int x, int) -> std::uint8_t { return x < 8 ? 0 : 255; };
  for (const auto& [format, file] : std::vector<std::pair<std::string, Bytes>>{
           {"png", greyPng(16, 4, bar)}, {"jpeg", rgbJpeg(16, 4, bar)}}) {
    auto image = app::decodeImage(file);
    ASSERT_TRUE(image) << format;
    EXPECT_EQ(image->width, 16) << format;
    EXPECT_EQ(image->height, 4) << format;
    EXPECT_LT(image->at(1, 1), 64) << format;
    EXPECT_GT(image->at(14, 2), 192) << format;
  }
}

// Files a receipt must not be made of: each fails with its own clear text instead of printing
// nothing between two feeds.
TEST(ImageDecoder, DamagedBombedAndUnsupportedFilesAreRefusedClearly) {
  Bytes png = greyPng(64, 64, receiptPixel);
  Bytes jpeg = rgbJpeg(64, 64, receiptPixel);
  Bytes corruptJpeg = jpeg;
  // Overwrites 40 bytes from the middle on, which needs a file of at least 80 bytes to stay inside
  // the vector.
  for (std::size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 40; ++i) corruptJpeg[i] = 0xFF;
  struct Case {
    std::string name;
    Bytes file;
    std::string textStart;
  };
  // The 60-byte cut still holds the PNG signature and IHDR chunk, 33 bytes together, so the
  // declared size is readable and the damage comes later. Texts ending in "(" leave the bracketed
  // detail open. Only `ImageRefusedError` is caught; another exception type fails the test.
  for (const Case& c : std::vector<Case>{
           {"truncated PNG", slice(png, 0, png.size() - 30), "Image refused: the PNG file is damaged or truncated ("},
           {"PNG cut in its header", slice(png, 0, 60), "Image refused: the PNG file is damaged or truncated ("},
           {"truncated JPEG", slice(jpeg, 0, jpeg.size() / 2), "Image refused: the JPEG file is damaged or truncated ("},
           {"corrupt JPEG", corruptJpeg, "Image refused: the JPEG file is damaged or truncated ("},
           {"inflation bomb", inflationBombPng(1, 1, 64u << 20),
            "Image refused: its PNG data unpacks to more than the 1 x 1 pixels it declares need"},
           {"GIF", blackPixelGif(), "Image refused: GIF images are not printed; send PNG or JPEG"},
           {"BMP", rgbBmp(16, 4, receiptPixel), "Image refused: BMP images are not printed; send PNG or JPEG"}}) {
    try {
      app::decodeImage(c.file);
      ADD_FAILURE() << c.name << " accepted";
    } catch (const app::ImageRefusedError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.textStart, 0), 0u) << c.name << ": " << e.what();
    }
  }
}

TEST(ImageDecoder, TransparentPixelsAreWhitePaper) {
  // A page's canvas leaves what it did not paint transparent black.
  auto image = app::decodeImage(rgbaPng(4, 1, [](int, int) { return 0; },
                                        [](int x, int) -> std::uint8_t { return x == 0 ? 255 : x == 1 ? 128 : 0; }));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->at(0, 0), 0);
  // Black at alpha 128 laid over white leaves 255 - 128 = 127, which is just dark enough to print
  // as a dot.
  EXPECT_EQ(image->at(1, 0), 127);
  EXPECT_EQ(image->at(3, 0), 255);
}

TEST(ImageDecoder, BytesThatAreNoImageDecodeToNothing) {
  // These give an empty result and no exception, unlike the GIF and BMP files above. "BMW" starts
  // with the two letters of a BMP signature, so those alone must not count as a BMP.
  for (const Bytes& file : {Bytes{}, Bytes{'h', 'e', 'l', 'l', 'o'}, Bytes(3000, 0x00), Bytes{'B', 'M', 'W'}}) {
    EXPECT_FALSE(app::decodeImage(file)) << file.size() << " bytes";
  }
}

TEST(ImageDecoder, AbsurdDeclaredSizesAreRefusedBeforeDecoding) {
  // 1024 is one dot wider than the widest image accepted below; 576 x 16001 has an ordinary width
  // and fails on its height.
  for (auto [w, h] : {std::pair{100000u, 100000u}, std::pair{1024u, 10u}, std::pair{576u, 16001u}}) {
    try {
      app::decodeImage(pngHeaderClaiming(w, h));
      ADD_FAILURE() << w << " x " << h << " accepted";
    } catch (const app::ImageTooLargeError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Image too large to print: ", 0), 0u) << e.what();
      // Sizes the decoder can still describe are named.
      if (w < 10000) {
        EXPECT_NE(std::string(e.what()).find(std::to_string(w) + " x " + std::to_string(h)), std::string::npos);
      }
    }
  }
  // The largest printable size still decodes.
  auto widest = app::decodeImage(greyPng(1023, 30, receiptPixel));
  ASSERT_TRUE(widest);
  EXPECT_EQ(widest->width, 1023);
}

}  // namespace
}  // namespace vz::testing
