/*
 * Works out the program's folders, with environment variables taking precedence over the home
 * folder or the program's own location. The functions only compute paths and create nothing, so a
 * returned folder may not exist yet. The lookups build on each other: the support folder falls
 * back to the application data folder, and that one to the temporary folder when there is no home.
 */
#include "engine/paths.hpp"

#include "engine/linux/install_layout.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace vz::paths {
namespace {

// A variable set to the empty string counts as unset, so callers go on to their next fallback.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> home() {
  if (auto h = env("HOME")) return std::filesystem::path(*h);
  return std::nullopt;
}

// The documents folder as the desktop's user-dirs file names it ("$HOME/Dokumente" on a German
// desktop), or none when the file does not say.
std::optional<std::filesystem::path> userDirsDocuments() {
  auto config = env("XDG_CONFIG_HOME");
  std::filesystem::path file;
  if (config) {
    file = std::filesystem::path(*config) / "user-dirs.dirs";
  } else if (auto h = home()) {
    file = *h / ".config" / "user-dirs.dirs";
  } else {
    return std::nullopt;
  }
  // A file that cannot be opened yields no lines, which ends in the same empty result as a missing
  // entry.
  std::ifstream in(file);
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    // The key must start the line, so commented-out entries are skipped; the first match decides.
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.rfind("$HOME", 0) == 0) {
      auto h = home();
      if (!h) return std::nullopt;
      // Joined as strings, because the rest starts with a slash and path's operator/ would then
      // drop the home part: with HOME=/home/u, "$HOME/Dokumente" becomes /home/u/Dokumente.
      value = h->string() + value.substr(5);
    }
    if (value.empty()) return std::nullopt;
    return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path executableDir() {
  std::error_code ec;
  // The link names the real binary, so a program started through a symlink still finds the data
  // beside its actual file.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

std::filesystem::path dataDir() {
  if (auto d = env("VAVEDEREZO_MODULE_DIR")) return *d;
  return install_layout::dataDirFor(executableDir());
}

// Gives the file only when the module comes from the installed folder; whether the file exists is
// left to the caller.
std::optional<std::filesystem::path> systemSettingsFile() {
  if (env("VAVEDEREZO_MODULE_DIR")) return std::nullopt;
  auto exe = executableDir();
  // A build tree keeps its settings beside its module, so an installed package never overrides
  // what scripts/run or a test wrote there.
  if (install_layout::dataDirFor(exe) != install_layout::installedDataDir(exe)) return std::nullopt;
  return std::filesystem::path(install_layout::kSystemSettingsFile);
}

std::filesystem::path appDataDir() {
  // This override is used as it stands, while the shared locations below get a subfolder of their
  // own.
  if (auto d = env("VAVEDEREZO_DATA_DIR")) return *d;
  if (auto d = env("XDG_DATA_HOME")) return std::filesystem::path(*d) / "vavederezo";
  if (auto h = home()) return *h / ".local" / "share" / "vavederezo";
  return tempDir() / "vavederezo";
}

std::optional<std::filesystem::path> documentsDir() {
  if (auto d = env("XDG_DOCUMENTS_DIR")) return std::filesystem::path(*d);
  if (auto d = userDirsDocuments()) return d;
  if (auto h = home()) return *h / "Documents";
  return std::nullopt;
}

std::optional<std::filesystem::path> supportDir() {
  if (auto d = env("VAVEDEREZO_SUPPORT_DIR")) return std::filesystem::path(*d);
  return appDataDir();
}

std::filesystem::path tempDir() {
  std::error_code ec;
  // Fails, for example, when TMPDIR names something that is not a directory.
  auto dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : dir;
}

const char* separator() { return "/"; }

}  // namespace vz::paths
