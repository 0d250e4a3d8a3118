// Where the traffic log lives: "logs" under the user's documents folder (or the application
// support folder when there is none) if it can be written, else the system's temporary folder.
#pragma once

#include <asio/awaitable.hpp>

#include <filesystem>
#include <optional>

namespace vz::zvt {

asio::awaitable<std::filesystem::path> resolveZvtLogDirectory();

// The directory when it can be created (with its parents) and a probe file written to it and
// deleted again; none otherwise.
asio::awaitable<std::optional<std::filesystem::path>> _ensureWritableDirectory(
    std::filesystem::path directory);

// A downloads folder on Android terminals; none on the desktop.
asio::awaitable<std::optional<std::filesystem::path>> _androidDownloadsDirectory();

}  // namespace vz::zvt
