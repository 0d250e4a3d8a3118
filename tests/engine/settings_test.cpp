// The installation settings file: the shop edits it by hand, so comments are allowed and a damaged
// file falls back to the defaults instead of stopping the shell.
#include "engine/settings.hpp"
#include "tests/support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace vz::testing {
namespace {

class SettingsFileTest : public ::testing::Test {
 protected:
  InstallationSettings loadText(const std::string& text) {
    std::ofstream(dir_.path() / "settings.json", std::ios::binary) << text;
    return InstallationSettings::load(dir_.path() / "settings.json");
  }
  ScratchDir dir_{"vz-settings"};
};

TEST_F(SettingsFileTest, CommentsAroundAndInsideTheObjectAreAllowed) {
  auto settings = loadText(
      "// the shop's settings\n"
      "{\n"
      "  /* the front-end */ \"productionHost\": \"shop.example\", // trailing\n"
      "  // \"developmentHost\": \"commented.example\",\n"
      "  \"networkPrinters\": [{\"name\": \"Kitchen\", \"address\": \"192.168.1.50\"}]\n"
      "}\n");
  EXPECT_EQ(settings.text("productionHost"), "shop.example");
  EXPECT_EQ(settings.text("developmentHost"), "dev.vavederezo.example");
  EXPECT_EQ(settings.value("networkPrinters")[0].value("address", ""), "192.168.1.50");
}

TEST_F(SettingsFileTest, ADamagedFileGivesTheDefaults) {
  for (const char* text : {"{\"productionHost\": \"shop.example\",}", "// only a comment\n", "[1, 2]",
                           "{\"productionHost\": \"shop.example\" /* unterminated"}) {
    auto settings = loadText(text);
    EXPECT_EQ(settings.text("productionHost"), "app.vavederezo.example") << text;
    EXPECT_TRUE(settings.values().empty()) << text;
  }
}

// The template the Windows installer puts in data/: every setting commented out, so an untouched
// install runs on the build's defaults; each one, uncommented, is valid JSON with its example.
TEST_F(SettingsFileTest, TheInstalledTemplateLoadsEmptyAndEachSettingUncommentedLoads) {
  std::ifstream in(VZ_SETTINGS_TEMPLATE, std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  const std::string text = read.str();
  ASSERT_FALSE(text.empty());
  auto untouched = loadText(text);
  EXPECT_TRUE(untouched.values().empty()) << untouched.values().dump();

  std::string uncommented = std::regex_replace(text, std::regex(R"(\n  //( +"))"), "\n  $1");
  auto all = loadText(uncommented);
  for (const char* key : {"productionHost", "developmentHost", "browserHardwareAcceleration", "networkPrinters",
                          "crashReportingDsn", "firebaseOptions", "vivaIsvClientId", "vivaIsvClientSecret",
                          "vivaDemoIsvClientId", "vivaDemoIsvClientSecret"}) {
    EXPECT_FALSE(all.value(key).is_null()) << key << " in\n" << uncommented;
  }
  EXPECT_EQ(all.text("productionHost"), "shop.example");
}

}  // namespace
}  // namespace vz::testing
