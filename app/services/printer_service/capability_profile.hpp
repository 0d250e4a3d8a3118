// What the receipt printer can do, read from a profile file next to the application module
// (data/printer_profiles/default.json) before every job, so an installer can adapt it without a
// new build. The ESC/POS generator refuses what the profile says the printer cannot do.
#pragma once

#include <filesystem>
#include <string>

namespace vz::app {

struct CapabilityProfile {
  std::filesystem::path file;   // where it was read from
  std::string name;
  int paperWidthMm = 80;
  int dotsPerLine = 576;         // printable width in dots
  bool bitImageColumn = true;    // ESC * column images
  bool paperFullCut = true;      // GS V 48
  bool pulseStandard = true;     // ESC p drawer pulse

  // The profile every job uses: data/printer_profiles/default.json beside the module.
  static std::filesystem::path defaultPath();
  // Tests point the default elsewhere; an empty path restores it.
  static void overrideDefaultPath(std::filesystem::path path);
  // Reads and checks the default profile. A missing, unreadable or malformed file fails with a
  // message naming the file.
  static CapabilityProfile loadDefault();
  static CapabilityProfile load(const std::filesystem::path& file);
};

}  // namespace vz::app
