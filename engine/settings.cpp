/*
 * Reads the installation's JSON file into one value tree and answers typed questions about it. The
 * first call of current() picks a file, load() parses it, and the result stays in one process-wide
 * slot that setCurrent() can fill or replace. The getters look their key up through value() at
 * each call, so a wrong type or range is noticed when a setting is asked for, not at load. An
 * unusable value gives that setting's default and leaves the others as they are.
 */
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
// The build may define either host itself; these apply only when it does not, and text() returns
// them when the file names no host.
#define VAVEDEREZO_PRODUCTION_HOST "app.vavederezo.example"
#endif
#ifndef VAVEDEREZO_DEVELOPMENT_HOST
#define VAVEDEREZO_DEVELOPMENT_HOST "dev.vavederezo.example"
#endif

namespace vz {
namespace {

// Empty until current() loads or setCurrent() assigns. Being local to the function, it is built at
// first use, so no other file's static initialisation can come too early for it.
std::optional<InstallationSettings>& currentSettings() {
  static std::optional<InstallationSettings> settings;
  return settings;
}

}  // namespace

// A file that cannot be opened gives the defaults with problem_ empty; only content that was read
// and refused fills problem_.
InstallationSettings InstallationSettings::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return InstallationSettings();
  std::stringstream content;
  content << in.rdbuf();
  std::string problem;
  try {
    // Comments are allowed: the installed file explains each setting in // lines.
    auto json = parseJson(content.str(), JsonComments::allowed);
    // Valid JSON of another kind, such as [1, 2], is refused here because the getters look
    // settings up by key.
    if (json.is_object()) return InstallationSettings(std::move(json));
    problem = "Settings file " + file.string() + " does not hold a JSON object; using the defaults";
  } catch (const JsonParseError& e) {
    // The message names the place, never the content (the file holds the ISV client secret).
    problem = "Settings file " + file.string() + " is not valid JSON (" + e.what() + "); using the defaults";
  }
  // Logged before the text is moved into the result.
  debugLog(problem);
  InstallationSettings defaults;
  defaults.problem_ = std::move(problem);
  return defaults;
}

// The choice is made once: later changes to the environment variable or the file have no effect on
// a process that already holds settings.
const InstallationSettings& InstallationSettings::current() {
  auto& settings = currentSettings();
  if (!settings) {
    // VAVEDEREZO_SETTINGS names another file: an installer's test setup, or a test of our own
    // that must not pick up what scripts/run wrote next to the module.
    // Then an installed shell's file in /etc, else settings.json beside the module.
    const char* file = std::getenv("VAVEDEREZO_SETTINGS");
    // A variable set to nothing counts as not set.
    if (file != nullptr && *file != '\0') {
      settings = load(file);
    } else if (auto installed = paths::systemSettingsFile()) {
      // The package installs this file; without it the shop's hosts are lost, so say so.
      if (!std::ifstream(*installed)) {
        // load() is silent about a file it cannot open, so this line is the only report of it.
        debugLog("Settings file " + installed->string() + " cannot be read; using the defaults");
      }
      settings = load(*installed);
    } else {
      settings = load(paths::dataDir() / "settings.json");
    }
  }
  return *settings;
}

void InstallationSettings::setCurrent(InstallationSettings settings) {
  currentSettings() = std::move(settings);
}

// The shared null lets an absent key be answered by reference too; callers therefore cannot tell a
// missing key from one written as null.
const Value& InstallationSettings::value(std::string_view key) const {
  static const Value null;
  auto it = values_.find(key);
  return it == values_.end() ? null : *it;
}

// An empty text counts as absent, so "productionHost": "" still gives the build's host. A value of
// another type does the same, without a log line.
std::string InstallationSettings::text(std::string_view key) const {
  const Value& v = value(key);
  if (v.is_string() && !v.get<std::string>().empty()) return v.get<std::string>();
  if (key == "productionHost") return VAVEDEREZO_PRODUCTION_HOST;
  if (key == "developmentHost") return VAVEDEREZO_DEVELOPMENT_HOST;
  return "";
}

std::chrono::seconds InstallationSettings::wholeSeconds(std::string_view key, long long least, long long most,
                                                        long long fallback) const {
  const Value& v = value(key);
  if (v.is_null()) return std::chrono::seconds(fallback);
  // Both bounds are included, and 180.0 is refused because it is not stored as an integer. For the
  // card timeout, 20 passes while 15 is logged and becomes 180.
  if (v.is_number_integer() && v.get<long long>() >= least && v.get<long long>() <= most) {
    return std::chrono::seconds(v.get<long long>());
  }
  debugLog("Settings: " + std::string(key) + " must be a whole number from " + std::to_string(least) + " to " +
           std::to_string(most) + ", not " + v.dump() + "; using " + std::to_string(fallback));
  return std::chrono::seconds(fallback);
}

std::chrono::seconds InstallationSettings::opiCardPaymentTimeout() const {
  return wholeSeconds("opiCardPaymentTimeoutSeconds", 20, 900, 180);
}

std::chrono::seconds InstallationSettings::loadingIndicatorMovesFor() const {
  return wholeSeconds("loadingIndicatorMovesForSeconds", 0, 3600, 60);
}

bool InstallationSettings::opiReceiptsToPage() const {
  const Value& v = value("opiReceiptsToPage");
  if (!v.is_null() && !v.is_boolean()) {
    debugLog("Settings: opiReceiptsToPage must be true or false, not " + v.dump() + "; using false");
  }
  // Only a literal true turns this on; printerStatusCheck() is the mirror image, where only a
  // literal false turns it off.
  return v.is_boolean() && v.get<bool>();
}

bool InstallationSettings::printerStatusCheck() const {
  const Value& v = value("printerStatusCheck");
  if (!v.is_null() && !v.is_boolean()) {
    debugLog("Settings: printerStatusCheck must be true or false, not " + v.dump() + "; using true");
  }
  return !v.is_boolean() || v.get<bool>();
}

std::string InstallationSettings::opiDocumentStyle() const {
  const Value& v = value("opiDocumentStyle");
  // The comparison is exact, so "Spec" is logged and replaced.
  if (v.is_string() && (v.get<std::string>() == "spec" || v.get<std::string>() == "ixretail")) {
    return v.get<std::string>();
  }
  if (!v.is_null()) debugLog("Settings: opiDocumentStyle must be \"spec\" or \"ixretail\", not " + v.dump() + "; using \"spec\"");
  return "spec";
}

std::optional<std::uint16_t> InstallationSettings::opiDeviceChannelPort() const {
  const Value& v = value("opiDeviceChannelPort");
  // The range check comes first so that the cast to 16 bits cannot cut the number: 65537 would
  // otherwise become port 1.
  if (v.is_number_integer() && v.get<long long>() >= 1 && v.get<long long>() <= 65535) {
    return static_cast<std::uint16_t>(v.get<long long>());
  }
  if (!v.is_null()) debugLog("Settings: opiDeviceChannelPort must be a whole number from 1 to 65535, not " + v.dump() + "; the device channel stays off");
  return std::nullopt;
}

}  // namespace vz
