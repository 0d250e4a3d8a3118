/*
 * Keeps one set of origins for the whole process, where adding an origin twice changes nothing.
 */
#include "app/services/trusted_origins.hpp"

namespace vz::app {

TrustedOrigins& TrustedOrigins::instance() {
  static TrustedOrigins origins;
  return origins;
}

void TrustedOrigins::add(const Origin& origin) { origins_.insert(origin); }

bool TrustedOrigins::contains(const Origin& origin) const { return origins_.count(origin) != 0; }

}  // namespace vz::app
