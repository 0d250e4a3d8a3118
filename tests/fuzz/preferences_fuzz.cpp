// Any file as the preferences: reading never fails; a file that is no JSON object is moved aside
// and the preferences start empty (the log line names the place, never the content); otherwise
// every text value of the file is there.
#include "engine/debug_log.hpp"
#include "engine/json_parse_error.hpp"
#include "engine/parse_json.hpp"
#include "engine/preferences.hpp"
#include "tests/fuzz/fuzz_scratch_file.hpp"
#include "tests/fuzz/outside_text_checks.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto content = vz::fuzz::textOf(data, size);
  std::vector<std::string> logged;
  vz::setDebugLogSink([&logged](std::string_view line) { logged.emplace_back(line); });
  const auto file = vz::fuzz::writeScratchFile("preferences.json", content);

  std::optional<vz::Value> json;
  try {
    json = vz::parseJson(content);
  } catch (const vz::JsonParseError&) {
  }
  const bool readable = json && json->is_object();

  {
    const vz::Preferences preferences(file);
    FUZZ_CHECK(preferences.damagedCopy().has_value() == !readable);
    if (readable) {
      for (const auto& [key, value] : json->items()) {
        if (value.is_string()) FUZZ_CHECK(preferences.getString(key) == value.get<std::string>());
      }
    } else {
      FUZZ_CHECK(!std::filesystem::exists(file));
      const std::string aside = preferences.damagedCopy()->string();
      std::filesystem::remove(aside);
      // One line says why, naming the place only (the file may hold other parts' secrets).
      const std::string named = "Preferences file " + file.string() + " is damaged (";
      const auto why = std::find_if(logged.begin(), logged.end(),
                                    [&](const std::string& line) { return line.starts_with(named); });
      FUZZ_CHECK(why != logged.end());
      const auto reasonEnd = why->find(") and could not be moved aside");
      const auto keptEnd = why->find("); kept as ");
      FUZZ_CHECK(reasonEnd != std::string::npos || keptEnd != std::string::npos);
      const auto reason = std::string_view(*why).substr(named.size(), std::min(reasonEnd, keptEnd) - named.size());
      FUZZ_CHECK(vz::fuzz::isOurWording(reason));
    }
  }
  for (const auto& line : logged) FUZZ_CHECK(line.find('\n') == std::string::npos);
  vz::setDebugLogSink(nullptr);
  return 0;
}
