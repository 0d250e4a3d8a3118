/*
 * Holds one navigator key per process, created on first use.
 */
#include "app/services/navigation_service.hpp"

namespace vz::app {

NavigatorKey& NavigationService::navigatorKey() {
  static NavigatorKey key;
  return key;
}

}  // namespace vz::app
