// The key-value preferences store: one JSON file of text values per user. An in-memory copy answers
// reads at once; every write replaces the file atomically, so a crash mid-write leaves the old or
// the new file, never half of one. A damaged file is moved aside and reported, never emptied.
#pragma once

#include <asio/awaitable.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vz {

class Preferences {
 public:
  explicit Preferences(std::filesystem::path file);

  // The store of this user (the application-data folder's preferences.json).
  static Preferences& instance();
  // Makes instance() answer with `preferences` (tests, tools); nullptr returns to the user's store.
  static void overrideInstance(Preferences* preferences);

  std::optional<std::string> getString(const std::string& key) const;
  // The in-memory copy changes at once (a read that follows sees it); when the file cannot be
  // written, the copy is restored and the failure is thrown.
  asio::awaitable<void> setString(const std::string& key, std::string value);
  asio::awaitable<void> remove(const std::string& key);

  const std::filesystem::path& file() const { return file_; }
  // Where a damaged file was moved at load, if it was.
  const std::optional<std::filesystem::path>& damagedCopy() const { return damagedCopy_; }

 private:
  void load();
  void write() const;

  std::filesystem::path file_;
  std::map<std::string, std::string> values_;
  std::optional<std::filesystem::path> damagedCopy_;
};

}  // namespace vz
