// How a backend tells the view's owner that the page's process died.
#include "engine/browser.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vz {
namespace {

// Filled through references held by the callbacks from recording(), so a Told has to outlive them.
struct Told {
  std::vector<std::pair<std::optional<std::string>, PageProcessDeath>> deaths;
  std::vector<std::pair<std::string, std::string>> loadErrors;
};

// Leaves onPageProcessDied unset when knowsDeaths is false, which is how an owner that handles
// only failed loads looks to reportPageProcessDeath. onLoadError is set either way, so a death
// reported through both callbacks would show up.
BrowserCallbacks recording(Told& told, bool knowsDeaths) {
  BrowserCallbacks callbacks;
  callbacks.onLoadError = [&told](const std::string& url, const std::string& description) {
    told.loadErrors.emplace_back(url, description);
  };
  if (knowsDeaths) {
    callbacks.onPageProcessDied = [&told](const std::optional<std::string>& url, PageProcessDeath reason) {
      told.deaths.emplace_back(url, reason);
    };
  }
  return callbacks;
}

TEST(PageProcessDeath, AnOwnerThatKnowsDeathsIsToldTheDeathOnly) {
  Told told;
  reportPageProcessDeath(recording(told, true), std::string("https://shop.example/"),
                         PageProcessDeath::exceededMemoryLimit);
  // Asserted rather than expected, because deaths[0] is read next.
  ASSERT_EQ(told.deaths.size(), 1u);
  EXPECT_EQ(told.deaths[0].first, "https://shop.example/");
  EXPECT_EQ(told.deaths[0].second, PageProcessDeath::exceededMemoryLimit);
  EXPECT_TRUE(told.loadErrors.empty());
}

TEST(PageProcessDeath, AnOwnerThatKnowsOnlyFailedLoadsIsToldAFailedLoadWithTheReason) {
  struct Case {
    PageProcessDeath reason;
    const char* description;
  };
  for (const Case& c : {Case{PageProcessDeath::crashed, "The page's process crashed"},
                        Case{PageProcessDeath::exceededMemoryLimit, "The page's process exceeded its memory limit"},
                        Case{PageProcessDeath::unresponsive, "The page stopped responding"},
                        Case{PageProcessDeath::networkProcessEnded, "The browser's network process ended"}}) {
    // Fresh for each case, so the count of one below belongs to this reason alone.
    Told told;
    reportPageProcessDeath(recording(told, false), std::nullopt, c.reason);
    ASSERT_EQ(told.loadErrors.size(), 1u);
    // The death was reported with no URL (nullopt); the load error carries an empty string in its
    // place.
    EXPECT_EQ(told.loadErrors[0], (std::pair<std::string, std::string>{"", c.description}));
  }
}

// Has no expectation of its own: it fails if reporting to an owner with neither callback set
// throws or crashes.
TEST(PageProcessDeath, AnOwnerWithoutEitherCallbackIsLeftAlone) {
  reportPageProcessDeath(BrowserCallbacks{}, std::nullopt, PageProcessDeath::crashed);
}

}  // namespace
}  // namespace vz
