// The two layouts the Linux programs run from: a build tree or folder, and the installed package.
#include "engine/linux/install_layout.hpp"

namespace vz::install_layout {

std::filesystem::path installedDataDir(const std::filesystem::path& executableDir) {
  // Relative to the program, so a staging prefix (or /usr/local) works like /usr.
  return (executableDir / ".." / "lib" / "vavederezo" / "data").lexically_normal();
}

std::filesystem::path dataDirFor(const std::filesystem::path& executableDir) {
  auto beside = executableDir / "data";
  std::error_code ec;
  if (std::filesystem::is_directory(beside, ec)) return beside;
  return installedDataDir(executableDir);
}

}  // namespace vz::install_layout
