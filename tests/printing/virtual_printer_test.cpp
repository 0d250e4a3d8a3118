// The virtual receipt printer: its own decoder reads what the shell's generator writes, the paper
// shows the picture where a printer would put it, and the program writes a PNG per job.
#include "app/services/printer_service/capability_profile.hpp"
#include "app/services/printer_service/esc_pos_generator.hpp"
#include "tests/printing/test_images.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/scratch_dir.hpp"
#include "tools/virtual_receipt_printer/escpos_decoder.hpp"
#include "tools/virtual_receipt_printer/paper.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace vz::testing {
namespace {

using namespace vz::printer_sim;
using Bytes = std::vector<std::uint8_t>;

// Sends the receipt picture through a PNG and the app's own image decoder before the generator, so
// the tests cover the path from image file to printer bytes.
Bytes imageJob(int width, int height) {
  app::EscPosGenerator generator(app::CapabilityProfile::load(build_paths::defaultPrinterProfile));
  return generator.imageJob(app::decodeImage(greyPng(width, height, receiptPixel)));
}

std::vector<std::string> names(const std::vector<Command>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back(c.name);
  return out;
}

// The picture is sent in bands of 24 rows, so 50 rows need three (24 + 24 + 2). That gives the
// three pairs of ESC * and LF and puts the cut at index 17. An empty finish() shows that no byte
// was left undecoded.
TEST(VirtualPrinter, ReadsTheImageJobCommandByCommand) {
  EscPosDecoder decoder;
  auto commands = decoder.feed(imageJob(576, 50));
  EXPECT_TRUE(decoder.finish().empty());
  EXPECT_EQ(names(commands),
            (std::vector<std::string>{"ESC d", "ESC a", "FS .", "ESC 3", "ESC *", "LF", "ESC *", "LF", "ESC *", "LF",
                                      "ESC 2", "ESC d", "LF", "LF", "LF", "LF", "LF", "GS V"}));
  EXPECT_EQ(describe(commands[4]), "ESC *: bit image: mode 33, 576 x 24 dots");
  EXPECT_EQ(describe(commands[17]), "GS V: full cut");
}

TEST(VirtualPrinter, ReadsACommandSplitAcrossReads) {
  Bytes job = imageJob(100, 30);
  EscPosDecoder decoder;
  std::vector<Command> commands;
  // Seven bytes at a time cut through commands and image data alike, so the decoder must carry an
  // unfinished command from one feed to the next. The last piece may be shorter.
  for (std::size_t i = 0; i < job.size(); i += 7) {
    auto part = decoder.feed(std::span<const std::uint8_t>(job.data() + i, std::min<std::size_t>(7, job.size() - i)));
    commands.insert(commands.end(), part.begin(), part.end());
  }
  // A fresh decoder given the whole job at once supplies the reference.
  EXPECT_EQ(names(commands), names(EscPosDecoder().feed(job)));
  EscPosDecoder partial;
  // Twenty bytes end inside a command; finish() must hand the remainder back as one unknown
  // command.
  partial.feed(std::span<const std::uint8_t>(job.data(), 20));
  auto rest = partial.finish();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].kind, CommandKind::unknown);
}

TEST(VirtualPrinter, PrintsTheCentredPictureBetweenTheFeedsAndMarksTheCut) {
  Paper paper(576);
  EscPosDecoder decoder;
  for (const auto& c : decoder.feed(imageJob(500, 50))) paper.print(c);
  paper.finish();
  const int top = 2 * Paper::kDefaultLineSpacing;  // the feed before the picture
  // A 500-dot picture on 576-dot paper leaves 38 blank dots on each side.
  const int left = (576 - 500) / 2;
  int mismatches = 0;
  // Covers all three bands, 72 rows, so the padding rows 50 to 71 are checked to be blank as well.
  for (int y = 0; y < 72; ++y) {
    for (int x = 0; x < 576; ++x) {
      // Grey levels below 128 are expected as ink. The range checks come first, so receiptPixel()
      // is asked only about dots inside the picture.
      bool expected = x >= left && x < left + 500 && y < 50 && receiptPixel(x - left, y) < 128;
      if (paper.printedAt(x, top + y) != expected) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
  for (int x = 0; x < 576; ++x) EXPECT_FALSE(paper.printedAt(x, top - 1)) << "nothing above the picture";
  EXPECT_EQ(paper.cuts(), 1);
  // From the top: the feed before the picture, the 72 band rows, the feed after it, the five LFs
  // and 12 further dots.
  EXPECT_EQ(paper.height(), top + 72 + 2 * Paper::kDefaultLineSpacing + 5 * Paper::kDefaultLineSpacing + 12);
}

TEST(VirtualPrinter, PrintsTextAndSurvivesAnyBytes) {
  Paper paper(576);
  EscPosDecoder decoder;
  // 1B 61 01 is ESC a 1, which centres the line; the closing 0A is what prints it.
  for (const auto& c : decoder.feed(Bytes{0x1B, 0x61, 0x01, 'T', 'o', 't', 'a', 'l', 0x0A})) paper.print(c);
  int inked = 0;
  for (int x = 0; x < 576; ++x) {
    for (int y = 0; y < Paper::kCharacterHeight; ++y) inked += paper.printedAt(x, y);
  }
  EXPECT_GT(inked, 50);
  EXPECT_FALSE(paper.printedAt(10, 10)) << "centred text leaves the left edge blank";

  std::mt19937 random(7);
  // The fixed seed makes the noise the same on each run, so a failure can be repeated.
  Bytes noise(200000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  Paper scrap(576);
  EscPosDecoder any;
  for (const auto& c : any.feed(noise)) scrap.print(c);
  // The noise may stop inside a command, so what finish() returns is printed too.
  for (const auto& c : any.finish()) scrap.print(c);
  scrap.finish();
  EXPECT_LE(scrap.height(), Paper::kMaxHeight);
}

// The program as an integrator runs it: one job over TCP, one PNG.
TEST(VirtualPrinter, TheProgramWritesAPngPerJob) {
  ScratchDir dir("vz-virtual-printer");
  // With --port 0 the port is not known in advance; it has to be read from the program's first
  // output line.
  std::string command = std::string(build_paths::virtualPrinter) + " --port 0 --jobs 1 --output '" + dir.path().string() + "'";
  FILE* output = ::popen(command.c_str(), "r");
  ASSERT_NE(output, nullptr);
  char line[512] = {};
  ASSERT_NE(std::fgets(line, sizeof line, output), nullptr);
  std::string banner = line;
  auto colon = banner.find("127.0.0.1:");
  ASSERT_NE(colon, std::string::npos) << banner;
  int port = std::stoi(banner.substr(colon + 10));

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  Bytes job = imageJob(576, 50);
  ASSERT_EQ(::write(fd, job.data(), job.size()), static_cast<ssize_t>(job.size()));
  ::close(fd);

  // Reading to end of file waits until the program has closed its output; pclose then collects the
  // exit status.
  std::string log;
  while (std::fgets(line, sizeof line, output)) log += line;
  EXPECT_EQ(::pclose(output), 0) << log;
  EXPECT_NE(log.find("  ESC *: bit image: mode 33, 576 x 24 dots\n"), std::string::npos) << log;

  int width = 0, height = 0, channels = 0;
  auto file = dir / "receipt-0001.png";
  // The final 1 asks for a single grey channel, so each dot is one byte in the array whatever
  // `channels` reports about the file.
  stbi_uc* pixels = stbi_load(file.c_str(), &width, &height, &channels, 1);
  ASSERT_NE(pixels, nullptr) << log;
  EXPECT_EQ(width, 576);
  // The picture is as wide as the paper, so only the vertical offset applies here and there is no
  // left margin to add.
  const int top = 2 * Paper::kDefaultLineSpacing;
  int mismatches = 0;
  for (int y = 0; y < 50; ++y) {
    // In the PNG a value of 0 is ink; it must appear exactly where the source level is below 128.
    for (int x = 0; x < 576; ++x) mismatches += (pixels[(top + y) * width + x] == 0) != (receiptPixel(x, y) < 128);
  }
  stbi_image_free(pixels);
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace vz::testing
