// The platform's own native components that need no display: the headless runner registers them
// as the host does (printing, location), so the page's calls reach real devices and services.
#pragma once

namespace vz::headless {

void registerNativeComponents();

}  // namespace vz::headless
