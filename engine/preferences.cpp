/*
 * Keeps string preferences in a map that mirrors one JSON file. Construction loads the file, reads
 * are answered from the map alone, and a change updates the map first, then rewrites the whole
 * file from it. If that write throws, the change is rolled back so memory and disk agree again.
 */
#include "engine/preferences.hpp"

#include "engine/atomic_file.hpp"
#include "engine/debug_log.hpp"
#include "engine/json_parse_error.hpp"
#include "engine/parse_json.hpp"
#include "engine/paths.hpp"
#include "engine/value.hpp"

#include <chrono>
#include <fstream>
#include <sstream>

namespace vz {
namespace {

std::string timestampForFileName() {
  auto now = std::chrono::system_clock::now();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return std::to_string(seconds);
}

}  // namespace

Preferences::Preferences(std::filesystem::path file) : file_(std::move(file)) { load(); }

namespace {

// Returns the pointer by reference, so overrideInstance() can assign through it; null means no
// override.
Preferences*& instanceOverride() {
  static Preferences* preferences = nullptr;
  return preferences;
}

}  // namespace

Preferences& Preferences::instance() {
  if (instanceOverride() != nullptr) return *instanceOverride();
  // Built on the first call that gets here, so an override set before then keeps the user's file
  // from being opened.
  static Preferences preferences(paths::appDataDir() / "preferences.json");
  return preferences;
}

void Preferences::overrideInstance(Preferences* preferences) { instanceOverride() = preferences; }

void Preferences::load() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;  // first start: no file yet
  std::stringstream content;
  content << in.rdbuf();
  // Closed before the rename below, because Windows refuses to rename a file that is still open
  // this way.
  in.close();

  std::string problem;
  try {
    auto json = parseJson(content.str());
    if (!json.is_object()) {
      problem = "not a JSON object";
    } else {
      for (auto& [key, value] : json.items()) {
        if (value.is_string()) {
          values_[key] = value.get<std::string>();
        } else {
          debugLog("Preferences: ignoring key " + key + " whose value is not text");
        }
      }
    }
  } catch (const JsonParseError& e) {
    problem = e.what();  // the place only: the file may hold secrets of other parts
  }
  if (problem.empty()) return;

  values_.clear();
  auto aside = file_;
  // += appends to the file name where /= would add a folder: preferences.json becomes
  // preferences.json.damaged-1700000000 in the same folder, so the rename stays on one volume.
  aside += ".damaged-" + timestampForFileName();
  std::error_code ec;
  std::filesystem::rename(file_, aside, ec);
  if (ec) {
    debugLog("Preferences file " + file_.string() + " is damaged (" + problem +
             ") and could not be moved aside: " + ec.message() + "; starting with empty preferences");
    return;
  }
  damagedCopy_ = aside;
  debugLog("Preferences file " + file_.string() + " is damaged (" + problem + "); kept as " +
           aside.string() + ", starting with empty preferences");
}

void Preferences::write() const {
  Value json = Value::object();
  for (const auto& [key, value] : values_) json[key] = value;
  // The folder may not exist before the first save.
  std::filesystem::create_directories(file_.parent_path());
  writeFileAtomically(file_, json.dump(2) + "\n");
}

std::optional<std::string> Preferences::getString(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

// An asio awaitable starts suspended: nothing changes until it is awaited or spawned, and the
// object behind `key` must live until then.
asio::awaitable<void> Preferences::setString(const std::string& key, std::string value) {
  auto previous = getString(key);
  values_[key] = std::move(value);
  try {
    write();
  } catch (...) {
    // An empty optional means the key was new, so undoing erases it; restoring an empty string
    // instead would leave a key that getString() reports as present.
    if (previous) {
      values_[key] = *previous;
    } else {
      values_.erase(key);
    }
    throw;
  }
  co_return;
}

asio::awaitable<void> Preferences::remove(const std::string& key) {
  auto previous = getString(key);
  // An absent key needs no write, so the file is left untouched.
  if (!previous) co_return;
  values_.erase(key);
  try {
    write();
  } catch (...) {
    values_[key] = *previous;
    throw;
  }
}

}  // namespace vz
