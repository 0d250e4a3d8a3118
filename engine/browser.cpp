/*
 * Keeps one process-wide pointer to the installed browser backend and turns the death of a page's
 * process into a notification. A backend must be installed before the first lookup, which
 * otherwise throws. A death is put into words, traced, then given to at most one callback: the
 * dedicated one if it is set, otherwise the one for failed loads.
 */
#include "engine/browser.hpp"

#include "engine/async/spawn.hpp"
#include "engine/trace.hpp"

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

// The pointer is not owned: the platform must outlive its use, and null makes browserPlatform()
// throw again.
void setBrowserPlatform(BrowserPlatform* platform) { platformSlot() = platform; }

std::string describePageProcessDeath(PageProcessDeath reason) {
  switch (reason) {
    case PageProcessDeath::exceededMemoryLimit: return "The page's process exceeded its memory limit";
    case PageProcessDeath::unresponsive: return "The page stopped responding";
    case PageProcessDeath::networkProcessEnded: return "The browser's network process ended";
    case PageProcessDeath::crashed: break;
  }
  return "The page's process crashed";
}

void reportPageProcessDeath(const BrowserCallbacks& callbacks, const std::optional<std::string>& url,
                            PageProcessDeath reason) {
  std::string description = describePageProcessDeath(reason);
  trace("page process died " + url.value_or("(none)") + ": " + description);
  // Copies: the owner may destroy the view, and its callbacks, from inside the callback.
  if (auto died = callbacks.onPageProcessDied) {
    invokeGuarded([&] { died(url, reason); });
  } else if (auto failed = callbacks.onLoadError) {
    // This callback takes a plain string, so an absent address becomes an empty one.
    invokeGuarded([&] { failed(url.value_or(""), description); });
  }
}

}  // namespace vz
