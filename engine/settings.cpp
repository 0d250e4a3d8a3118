#include "engine/settings.hpp"

#include "engine/debug_log.hpp"
#include "engine/json_parse_error.hpp"
#include "engine/parse_json.hpp"
#include "engine/paths.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#ifndef VAVEDEREZO_PRODUCTION_HOST
#define VAVEDEREZO_PRODUCTION_HOST "app.vavederezo.example"
#endif
#ifndef VAVEDEREZO_DEVELOPMENT_HOST
#define VAVEDEREZO_DEVELOPMENT_HOST "dev.vavederezo.example"
#endif

namespace vz {
namespace {

std::optional<InstallationSettings>& currentSettings() {
  static std::optional<InstallationSettings> settings;
  return settings;
}

}  // namespace

InstallationSettings InstallationSettings::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return InstallationSettings();
  std::stringstream content;
  content << in.rdbuf();
  try {
    // Comments are allowed: the installed file explains each setting in // lines.
    auto json = parseJson(content.str(), JsonComments::allowed);
    if (json.is_object()) return InstallationSettings(std::move(json));
    debugLog("Settings file " + file.string() + " does not hold a JSON object; using the defaults");
  } catch (const JsonParseError& e) {
    // The message names the place, never the content (the file holds the ISV client secret).
    debugLog("Settings file " + file.string() + " is not valid JSON (" + e.what() +
             "); using the defaults");
  }
  return InstallationSettings();
}

const InstallationSettings& InstallationSettings::current() {
  auto& settings = currentSettings();
  if (!settings) {
    // VAVEDEREZO_SETTINGS names another file: an installer's test setup, or a test of our own
    // that must not pick up what scripts/run wrote next to the module.
    const char* file = std::getenv("VAVEDEREZO_SETTINGS");
    settings = load(file != nullptr && *file != '\0' ? std::filesystem::path(file)
                                                     : paths::dataDir() / "settings.json");
  }
  return *settings;
}

void InstallationSettings::setCurrent(InstallationSettings settings) {
  currentSettings() = std::move(settings);
}

const Value& InstallationSettings::value(std::string_view key) const {
  static const Value null;
  auto it = values_.find(key);
  return it == values_.end() ? null : *it;
}

std::string InstallationSettings::text(std::string_view key) const {
  const Value& v = value(key);
  if (v.is_string() && !v.get<std::string>().empty()) return v.get<std::string>();
  if (key == "productionHost") return VAVEDEREZO_PRODUCTION_HOST;
  if (key == "developmentHost") return VAVEDEREZO_DEVELOPMENT_HOST;
  return "";
}

}  // namespace vz
