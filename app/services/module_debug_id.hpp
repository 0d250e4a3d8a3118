// The identity of a module's build as the crash service matches uploaded debug files by it: an
// ELF file's GNU build id, a PE file's CodeView signature and age. Read from the module's file
// when its crash record is sent; a file that is not one of these (or has no id) gives none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vz::app {

struct ModuleDebugId {
  std::string type;     // "elf" or "pe"
  std::string codeId;   // ELF: the build id in hex; PE: time stamp and image size in hex
  std::string debugId;  // a GUID text, with the PE age appended ("…-1")
};

// Reads `count` bytes at `offset` of the module's file; fewer (or none) past its end.
using ModuleFileReader = std::function<std::string(std::uint64_t offset, std::size_t count)>;

// Pure: only what `read` returns is looked at, and every offset is checked against it.
std::optional<ModuleDebugId> moduleDebugIdOf(const ModuleFileReader& read);
std::optional<ModuleDebugId> moduleDebugIdOfFile(const std::filesystem::path& file);

}  // namespace vz::app
