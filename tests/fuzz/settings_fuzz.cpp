// Any file as the installation settings: reading never fails (a damaged file gives the defaults
// and one log line naming the place, never the content), and every setting reads within its range.
#include "engine/debug_log.hpp"
#include "engine/settings.hpp"
#include "tests/fuzz/fuzz_scratch_file.hpp"
#include "tests/fuzz/outside_text_checks.hpp"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto content = vz::fuzz::textOf(data, size);
  std::vector<std::string> logged;
  vz::setDebugLogSink([&logged](std::string_view line) { logged.emplace_back(line); });
  const auto file = vz::fuzz::writeScratchFile("settings.json", content);

  const auto settings = vz::InstallationSettings::load(file);
  FUZZ_CHECK(settings.values().is_object());
  if (!settings.problem().empty()) {
    const std::string named = "Settings file " + file.string() + " ";
    FUZZ_CHECK(settings.problem().starts_with(named));
    FUZZ_CHECK(settings.problem().ends_with("; using the defaults"));
    FUZZ_CHECK(vz::fuzz::isOurWording(std::string_view(settings.problem()).substr(named.size())));
    FUZZ_CHECK(settings.values().empty());
  }
  const auto timeout = settings.opiCardPaymentTimeout().count();
  FUZZ_CHECK(timeout >= 20 && timeout <= 900);
  const auto moves = settings.loadingIndicatorMovesFor().count();
  FUZZ_CHECK(moves >= 0 && moves <= 3600);
  settings.opiReceiptsToPage();
  FUZZ_CHECK(!settings.text("productionHost").empty());
  for (const auto& line : logged) FUZZ_CHECK(line.find('\n') == std::string::npos);
  vz::setDebugLogSink(nullptr);
  return 0;
}
