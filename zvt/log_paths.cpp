/*
 * Picks the log directory by trying candidates in order and testing the chosen one with a real
 * write. The coroutines never suspend on the file work, so it blocks the calling thread.
 */
#include "zvt/log_paths.hpp"

#include "engine/paths.hpp"

#include <fstream>
#include <system_error>

namespace vz::zvt {
namespace {

std::filesystem::path join(const std::filesystem::path& base, const char* name) {
  return std::filesystem::path(base.string() + vz::paths::separator() + name);
}

}  // namespace

asio::awaitable<std::optional<std::filesystem::path>> _androidDownloadsDirectory() {
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::filesystem::path>> _ensureWritableDirectory(
    std::filesystem::path directory) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) co_return std::nullopt;
  const auto probe = join(directory, ".zvt_write_probe");
  {
    // The inner scope closes the file before it is removed, since Windows does not normally delete
    // an open file.
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    out << "ok";
    // Without the flush a full disk could go unnoticed, because the two bytes may still sit in the
    // stream's buffer when it is tested.
    out.flush();
    if (!out) co_return std::nullopt;
  }
  if (!std::filesystem::remove(probe, ec) || ec) co_return std::nullopt;
  co_return directory;
}

asio::awaitable<std::filesystem::path> resolveZvtLogDirectory() {
  if (auto downloads = co_await _androidDownloadsDirectory()) co_return *downloads;

  std::filesystem::path base;
  if (auto documents = vz::paths::documentsDir()) {
    base = *documents;
  } else if (auto support = vz::paths::supportDir()) {
    base = *support;
  } else {
    base = vz::paths::tempDir();
  }
  if (auto usable = co_await _ensureWritableDirectory(join(base, "logs"))) co_return *usable;
  // The temporary folder is returned without a probe. It also follows directly when "logs" under
  // the documents folder fails; the support folder is not tried then.
  co_return vz::paths::tempDir();
}

}  // namespace vz::zvt
