// The installed shell's layout on Linux: where a program finds its module, and the settings file
// the package installs in /etc (every setting commented out, each one valid once uncommented).
#include "engine/linux/install_layout.hpp"
#include "engine/settings.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace vz::testing {
namespace {

// Checks how a program's own folder leads to its data folder, and that the shipped settings
// template parses both as it stands and with its settings switched on. Each test works in its own
// ScratchDir. One lays out small folder trees and compares the resulting paths as text; the other
// writes variants of the template to settings.json and reads them back through
// InstallationSettings.
TEST(InstallLayoutTest, ABuildTreeUsesDataBesideTheProgramAndAnInstalledProgramItsLibFolder) {
  ScratchDir dir("vz-layout");
  std::filesystem::create_directories(dir / "build/bin/data");
  std::filesystem::create_directories(dir / "usr/bin");
  std::filesystem::create_directories(dir / "usr/lib/vavederezo/data");
  std::filesystem::create_directories(dir / "opt/bare/bin");
  struct Case {
    const char* program;
    const char* expected;
  } cases[] = {
      {"build/bin", "build/bin/data"},
      {"usr/bin", "usr/lib/vavederezo/data"},
      // Nothing installed: the installed folder is the one a missing module is reported in.
      {"opt/bare/bin", "opt/bare/lib/vavederezo/data"},
  };
  // Only build/bin has a data folder beside it, so it gets that one; usr/bin has none and is sent
  // up a level and into lib.
  for (const auto& c : cases) {
    EXPECT_EQ(install_layout::dataDirFor(dir / c.program).string(), (dir / c.expected).string());
  }
  // Compared as text, so a result with a leftover ".." step would fail even though it names the
  // same folder.
  EXPECT_EQ(install_layout::installedDataDir("/usr/bin").string(), "/usr/lib/vavederezo/data");
}

TEST(InstallLayoutTest, TheSystemSettingsTemplateLoadsEmptyAndEachSettingUncommentedLoads) {
  ScratchDir dir("vz-layout");
  std::ifstream in(build_paths::linuxSettingsTemplate, std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  const std::string text = read.str();
  // A template that cannot be opened also reads as empty text, and the checks below would then say
  // nothing about it.
  ASSERT_FALSE(text.empty());
  // The temporary stream closes at the end of its statement, so the content is on disk before load
  // reads it.
  auto load = [&](const std::string& content) {
    std::ofstream(dir / "settings.json", std::ios::binary) << content;
    return InstallationSettings::load(dir / "settings.json");
  };
  EXPECT_TRUE(load(text).values().empty()) << load(text).values().dump();

  // Only lines with two spaces, "//", spaces and then a quote lose their slashes; prose comments
  // stay, so the loader still has to skip those.
  std::string uncommented = std::regex_replace(text, std::regex(R"(\n  //( +"))"), "\n  $1");
  auto all = load(uncommented);
  for (const char* key : {"productionHost", "developmentHost", "browserHardwareAcceleration", "loadingIndicatorMovesForSeconds",
                          "networkPrinters", "bluetoothPrinters", "printerStatusCheck", "crashReportingDsn", "firebaseOptions",
                          "opiCardPaymentTimeoutSeconds", "opiReceiptsToPage", "opiDocumentStyle", "opiDeviceChannelPort",
                          "vivaIsvClientId",
                          "vivaIsvClientSecret", "vivaDemoIsvClientId", "vivaDemoIsvClientSecret"}) {
    EXPECT_FALSE(all.value(key).is_null()) << key << " in\n" << uncommented;
  }
  EXPECT_EQ(all.value("bluetoothPrinters")[0].value("name", ""), "MTP-II");
}

}  // namespace
}  // namespace vz::testing
