/*
 * Finds, reads and checks the printer profile, a small JSON file. loadDefault asks defaultPath for
 * the location, which is the override if one is set, and hands it to load. load tests the size
 * before it reads, then the syntax, then each field, and throws at the first problem, so a caller
 * never gets a half-filled profile. The override is the only state kept between calls; the file is
 * read anew on each load.
 */
#include "app/services/printer_service/capability_profile.hpp"

#include "engine/paths.hpp"
#include "engine/value.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vz::app {
namespace {

// A profile is a few hundred bytes; anything far larger is not one.
constexpr std::uintmax_t kMaxProfileSize = 64 * 1024;

// One path shared by the whole process and created on first use. Empty means that no override is
// set.
std::filesystem::path& overriddenPath() {
  static std::filesystem::path path;
  return path;
}

std::runtime_error profileError(const std::filesystem::path& file, const std::string& problem) {
  return std::runtime_error("Printer profile " + file.string() + ": " + problem);
}

}  // namespace

std::filesystem::path CapabilityProfile::defaultPath() {
  if (!overriddenPath().empty()) return overriddenPath();
  return paths::dataDir() / "printer_profiles" / "default.json";
}

void CapabilityProfile::overrideDefaultPath(std::filesystem::path path) { overriddenPath() = std::move(path); }

CapabilityProfile CapabilityProfile::loadDefault() { return load(defaultPath()); }

CapabilityProfile CapabilityProfile::load(const std::filesystem::path& file) {
  std::error_code ec;
  // The overload with an error code does not throw, so a missing file is reported in the same form
  // as the other profile errors.
  auto size = std::filesystem::file_size(file, ec);
  if (ec) throw profileError(file, "cannot be read (" + ec.message() + ")");
  if (size > kMaxProfileSize) throw profileError(file, "is too large to be a printer profile");
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // This catches a file that could not be opened. An empty file gets past it and is refused below,
  // since empty text is not JSON.
  if (!in) throw profileError(file, "cannot be read");

  // With exceptions turned off, bad syntax comes back as a discarded value, which the next line
  // tests.
  Value json = Value::parse(text.str(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) throw profileError(file, "is not a JSON object");

  CapabilityProfile profile;
  profile.file = file;
  auto textField = [&](const char* key) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) throw profileError(file, std::string("needs the text \"") + key + "\"");
    return it->get<std::string>();
  };
  auto numberField = [&](const char* key, int min, int max) {
    auto it = json.find(key);
    // The range is tested in 64 bits, before the cast to int: 4294967376 is refused here, where a
    // cast alone would turn it into 80.
    if (it == json.end() || !it->is_number_integer() || it->get<std::int64_t>() < min || it->get<std::int64_t>() > max) {
      throw profileError(file, std::string("needs \"") + key + "\" as a whole number from " + std::to_string(min) +
                                   " to " + std::to_string(max));
    }
    return static_cast<int>(it->get<std::int64_t>());
  };
  profile.name = textField("name");
  profile.paperWidthMm = numberField("paperWidthMm", 20, 300);
  profile.dotsPerLine = numberField("dotsPerLine", 8, 4096);
  auto features = json.find("features");
  if (features == json.end() || !features->is_object()) throw profileError(file, "needs the object \"features\"");
  auto feature = [&](const char* key) {
    auto it = features->find(key);
    // A feature the file leaves out counts as false, although the struct's own default is true. A
    // profile has to list whatever the printer can do.
    if (it == features->end()) return false;
    if (!it->is_boolean()) throw profileError(file, std::string("feature \"") + key + "\" must be true or false");
    return it->get<bool>();
  };
  profile.bitImageColumn = feature("bitImageColumn");
  profile.paperFullCut = feature("paperFullCut");
  profile.pulseStandard = feature("pulseStandard");
  return profile;
}

}  // namespace vz::app
