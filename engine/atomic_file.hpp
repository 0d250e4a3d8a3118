// Replacing a file so that a crash or power loss leaves either the old or the new content.
#pragma once

#include <filesystem>
#include <string_view>

namespace vz {

// Writes a sibling temporary file, flushes it to the disk, renames it over `file` and flushes the
// folder. Throws std::system_error naming the step that failed; the old file stays then.
void writeFileAtomically(const std::filesystem::path& file, std::string_view content);

}  // namespace vz
