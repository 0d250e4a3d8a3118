// The installation settings file: the shop edits it by hand, so comments are allowed and a damaged
// file falls back to the defaults instead of stopping the shell.
#include "engine/settings.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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
    // The Windows host shows this to the shop: it names the file.
    EXPECT_NE(settings.problem().find((dir_.path() / "settings.json").string()), std::string::npos)
        << settings.problem();
  }
  EXPECT_EQ(loadText("{}").problem(), "");
}

// The template the Windows installer puts in data/: every setting commented out, so an untouched
// install runs on the build's defaults; each one, uncommented on its own or together with all the
// others, is valid JSON with its example (a shop edits one line; no comma may be left over).
TEST_F(SettingsFileTest, TheInstalledTemplateLoadsAndEachSettingUncommentedAloneLoads) {
  std::ifstream in(build_paths::windowsSettingsTemplate, std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  const std::string text = read.str();
  ASSERT_FALSE(text.empty());
  auto untouched = loadText(text);
  EXPECT_EQ(untouched.values(), Value::parse(R"({"formatVersion": 1})")) << untouched.values().dump();

  const std::vector<std::string> keys{"productionHost", "developmentHost", "browserHardwareAcceleration",
                                      "loadingIndicatorMovesForSeconds", "networkPrinters", "printerStatusCheck", "crashReportingDsn", "firebaseOptions",
                                      "opiCardPaymentTimeoutSeconds", "opiReceiptsToPage", "opiDocumentStyle",
                                      "opiDeviceChannelPort", "vivaIsvClientId", "vivaIsvClientSecret", "vivaDemoIsvClientId",
                                      "vivaDemoIsvClientSecret"};
  for (const auto& key : keys) {
    // The setting's line and the lines that continue it (more indented after the //).
    std::smatch block;
    ASSERT_TRUE(std::regex_search(text, block, std::regex("\n  // \"" + key + "\":[^\n]*(\n  //  +[^\n]*)*")))
        << key;
    std::string alone = block.prefix().str() +
                        std::regex_replace(block.str(), std::regex("\n  //"), "\n  ") + block.suffix().str();
    ASSERT_NE(alone, text) << key;
    auto settings = loadText(alone);
    EXPECT_FALSE(settings.value(key).is_null()) << key << " in\n" << alone;
    EXPECT_EQ(settings.values().size(), 2u) << key << " in\n" << alone;
  }

  std::string uncommented = std::regex_replace(text, std::regex(R"(\n  //( +"))"), "\n  $1");
  auto all = loadText(uncommented);
  for (const auto& key : keys) EXPECT_FALSE(all.value(key).is_null()) << key << " in\n" << uncommented;
  EXPECT_EQ(all.text("productionHost"), "shop.example");
}

}  // namespace
}  // namespace vz::testing
