// A file of this process's own for targets whose decoder reads a file: written with each input,
// its folder removed when the process ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace vz::fuzz {

inline const std::filesystem::path& scratchFolder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("vz-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    std::atexit([] { std::filesystem::remove_all(scratchFolder()); });
    return path;
  }();
  return folder;
}

inline std::filesystem::path writeScratchFile(std::string_view name, std::string_view content) {
  const auto file = scratchFolder() / name;
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(content.data(), std::streamsize(content.size()));
  return file;
}

}  // namespace vz::fuzz
