// The origins whose pages may call the bridge and get their permission requests granted, beyond
// the main screen's own: those the page switched to with kiosk mode. Kept for the life of the
// process, across restarts of the UI.
#pragma once

#include "engine/url.hpp"

#include <set>

namespace vz::app {

class TrustedOrigins {
 public:
  static TrustedOrigins& instance();

  void add(const Origin& origin);
  bool contains(const Origin& origin) const;
  void clearForTests() { origins_.clear(); }

 private:
  std::set<Origin> origins_;
};

}  // namespace vz::app
