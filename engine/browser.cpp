/*
 * Keeps one process-wide platform pointer without owning it; the installed object must outlive its
 * use, and asking before installation throws.
 */
#include "engine/browser.hpp"

#include <stdexcept>

namespace vz {
namespace {

BrowserPlatform*& platformSlot() {
  static BrowserPlatform* platform = nullptr;
  return platform;
}

}  // namespace

BrowserPlatform& browserPlatform() {
  if (platformSlot() == nullptr) throw std::logic_error("no browser platform installed");
  return *platformSlot();
}

void setBrowserPlatform(BrowserPlatform* platform) { platformSlot() = platform; }

}  // namespace vz
