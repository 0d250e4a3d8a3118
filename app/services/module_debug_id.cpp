/*
 * Extracts the identifiers that tie a binary to its debug symbols, from an ELF build id note or a
 * PE CodeView record. The work goes through a reader callback that takes an offset and a count and
 * may return fewer bytes, so results are checked for length before fields are taken from them. The
 * first 64 bytes select the format, and each format's function then follows offsets from header to
 * table to record. Unknown formats, truncated data and modules without such a record give nullopt.
 */
#include "app/services/module_debug_id.hpp"

#include <cstdio>
#include <fstream>

namespace vz::app {
namespace {

// Headers and notes are small; a module claiming more is not read further.
constexpr std::size_t kMaxModuleHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxProgramHeaders = 256;
constexpr std::size_t kMaxPeSections = 96;
constexpr std::uint32_t kElfNoteGnuBuildId = 3;
constexpr std::uint32_t kElfProgramNote = 4;
constexpr std::uint32_t kPeDebugCodeView = 2;

// Goes from the highest byte down: the bytes 34 12 give 0x12 and then 0x1234. There is no bounds
// check here; callers make sure that at + width lies inside the buffer.
std::uint64_t littleEndianAt(const std::string& bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

std::string hexOfBytes(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a negative char would give a negative index into the digits.
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// 16 bytes as the crash service prints a GUID: the first three fields are little-endian.
std::string guidText(std::string bytes) {
  // Short ids are padded with zeros and long ones cut, so a 20-byte build id keeps its first 16
  // bytes here; the ELF result also carries the full id as hex.
  bytes.resize(16, '\0');
  // The bytes 00 to 0f in order come out as 03020100-0504-0706-0809-0a0b0c0d0e0f.
  const std::string ordered = {bytes[3], bytes[2], bytes[1], bytes[0], bytes[5], bytes[4], bytes[7], bytes[6]};
  const std::string hex = hexOfBytes(ordered + bytes.substr(8));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::optional<ModuleDebugId> elfDebugId(const ModuleFileReader& read, const std::string& header) {
  // 64-bit little-endian only: the platforms we ship.
  if (header.size() < 64 || header[4] != 2 || header[5] != 1) return std::nullopt;
  const std::uint64_t phoff = littleEndianAt(header, 32, 8);
  const std::size_t phentsize = littleEndianAt(header, 54, 2);
  const std::size_t phnum = littleEndianAt(header, 56, 2);
  // 56 bytes is the size of a 64-bit program header. Larger entries are allowed, which is why the
  // loop steps by phentsize.
  if (phentsize < 56 || phnum == 0 || phnum > kMaxProgramHeaders) return std::nullopt;
  const std::string table = read(phoff, phentsize * phnum);
  if (table.size() < phentsize * phnum) return std::nullopt;
  for (std::size_t i = 0; i < phnum; ++i) {
    const std::size_t entry = i * phentsize;
    if (littleEndianAt(table, entry, 4) != kElfProgramNote) continue;
    const std::uint64_t offset = littleEndianAt(table, entry + 8, 8);
    const std::uint64_t size = littleEndianAt(table, entry + 32, 8);
    if (size > kMaxModuleHeaderBytes) continue;
    const std::string notes = read(offset, static_cast<std::size_t>(size));
    std::size_t at = 0;
    while (at + 12 <= notes.size()) {
      const std::uint64_t nameSize = littleEndianAt(notes, at, 4);
      const std::uint64_t descSize = littleEndianAt(notes, at + 4, 4);
      const std::uint64_t type = littleEndianAt(notes, at + 8, 4);
      // Name and description are each padded to a multiple of four. With a 4-byte name and a
      // 20-byte description, the description starts at at + 16 and the next note at at + 36.
      const std::uint64_t descAt = at + 12 + ((nameSize + 3) & ~std::uint64_t(3));
      const std::uint64_t next = descAt + ((descSize + 3) & ~std::uint64_t(3));
      // The sizes are 32-bit values held in 64 bits, so the sum cannot wrap around. A note
      // reaching past the segment ends the walk through it.
      if (descAt + descSize > notes.size()) break;
      // The explicit length keeps the terminating zero that belongs to the note's name; without it
      // the string would have three characters.
      if (type == kElfNoteGnuBuildId && nameSize == 4 && notes.compare(at + 12, 4, std::string("GNU\0", 4)) == 0 &&
          descSize > 0) {
        const std::string id = notes.substr(static_cast<std::size_t>(descAt), static_cast<std::size_t>(descSize));
        return ModuleDebugId{"elf", hexOfBytes(id), guidText(id)};
      }
      at = static_cast<std::size_t>(next);
    }
  }
  return std::nullopt;
}

std::optional<ModuleDebugId> peDebugId(const ModuleFileReader& read, const std::string& header) {
  if (header.size() < 64) return std::nullopt;
  const std::uint64_t peAt = littleEndianAt(header, 60, 4);
  // 24 bytes cover the signature and the file header, and 240 the usual 64-bit optional header.
  const std::string pe = read(peAt, 24 + 240);
  if (pe.size() < 24 || pe.compare(0, 4, std::string("PE\0\0", 4)) != 0) return std::nullopt;
  const std::size_t sections = littleEndianAt(pe, 6, 2);
  const std::size_t optionalSize = littleEndianAt(pe, 20, 2);
  const std::uint64_t timeStamp = littleEndianAt(pe, 8, 4);
  if (sections > kMaxPeSections || pe.size() < 24 + optionalSize || optionalSize < 2) return std::nullopt;
  const std::size_t optional = 24;
  const bool plus = littleEndianAt(pe, optional, 2) == 0x20B;
  // The 64-bit optional header has 16 more bytes before its data directories. Entries are 8 bytes
  // and debug has index 6, so it lies at 24 + 112 + 48 = 184 in a 64-bit image.
  const std::size_t directories = optional + (plus ? 112 : 96);
  const std::size_t debugEntry = directories + 6 * 8;  // IMAGE_DIRECTORY_ENTRY_DEBUG
  // Guards the two reads below: the image size must lie in the bytes read, and the debug entry
  // within the declared optional header.
  if (optional + 60 > pe.size() || debugEntry + 8 > optional + optionalSize) return std::nullopt;
  const std::uint64_t imageSize = littleEndianAt(pe, optional + 56, 4);
  char codeId[32];
  // The time stamp is padded to eight upper-case digits, the image size is lower-case and
  // unpadded: 0x5E2A1B3C and 0x1A000 give 5E2A1B3C1a000.
  std::snprintf(codeId, sizeof codeId, "%08llX%llx", static_cast<unsigned long long>(timeStamp),
                static_cast<unsigned long long>(imageSize));
  const std::uint64_t debugRva = littleEndianAt(pe, debugEntry, 4);
  const std::uint64_t debugSize = littleEndianAt(pe, debugEntry + 4, 4);
  if (debugRva == 0 || debugSize == 0 || debugSize > kMaxModuleHeaderBytes) return std::nullopt;

  // The debug directory is addressed in memory; its file offset comes from the section holding it.
  const std::string table = read(peAt + 24 + optionalSize, sections * 40);
  if (table.size() < sections * 40) return std::nullopt;
  auto fileOffsetOf = [&](std::uint64_t rva) -> std::optional<std::uint64_t> {
    for (std::size_t i = 0; i < sections; ++i) {
      const std::uint64_t virtualAddress = littleEndianAt(table, i * 40 + 12, 4);
      const std::uint64_t rawSize = littleEndianAt(table, i * 40 + 16, 4);
      const std::uint64_t rawAt = littleEndianAt(table, i * 40 + 20, 4);
      // A section at address 0x2000 with its data at file offset 0x1400 maps 0x2010 to 0x1410.
      // Addresses beyond the raw size have no bytes in the file and find no match.
      if (rva >= virtualAddress && rva < virtualAddress + rawSize) return rawAt + (rva - virtualAddress);
    }
    return std::nullopt;
  };
  const auto debugAt = fileOffsetOf(debugRva);
  if (!debugAt) return std::nullopt;
  const std::string entries = read(*debugAt, static_cast<std::size_t>(debugSize));
  for (std::size_t at = 0; at + 28 <= entries.size(); at += 28) {
    if (littleEndianAt(entries, at + 12, 4) != kPeDebugCodeView) continue;
    // This field is already a file offset, unlike the directory's address, so it needs no mapping
    // through the sections.
    const std::uint64_t dataAt = littleEndianAt(entries, at + 24, 4);
    const std::string codeView = read(dataAt, 24);
    if (codeView.size() < 24 || codeView.compare(0, 4, "RSDS") != 0) continue;
    char age[16];
    std::snprintf(age, sizeof age, "-%llx", static_cast<unsigned long long>(littleEndianAt(codeView, 20, 4)));
    // The record is the 4-byte tag, a 16-byte GUID and a 4-byte age; the age is appended in hex,
    // so age 1 adds "-1".
    return ModuleDebugId{"pe", codeId, guidText(codeView.substr(4, 16)) + age};
  }
  return std::nullopt;
}

}  // namespace

std::optional<ModuleDebugId> moduleDebugIdOf(const ModuleFileReader& read) {
  const std::string header = read(0, 64);
  // The literal is split because E is a hex digit and would otherwise be read as part of the
  // escape.
  if (header.size() >= 4 && header.compare(0, 4, "\x7F" "ELF") == 0) return elfDebugId(read, header);
  if (header.size() >= 2 && header.compare(0, 2, "MZ") == 0) return peDebugId(read, header);
  return std::nullopt;
}

std::optional<ModuleDebugId> moduleDebugIdOfFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return moduleDebugIdOf([&in](std::uint64_t offset, std::size_t count) {
    // The cap bounds the memory a damaged header can request; a longer request comes back short
    // and fails the caller's length check.
    std::string bytes(std::min(count, kMaxModuleHeaderBytes), '\0');
    // An earlier read that hit the end of the file leaves the stream failed, and seekg would then
    // do nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in) return std::string();
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
  });
}

}  // namespace vz::app
