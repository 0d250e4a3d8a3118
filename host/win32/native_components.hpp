// The native components the application module talks to, registered on the engine in their
// fixed order.
#pragma once

namespace vz::win32 {
class Engine;
}

namespace vz::host {

void registerNativeComponents(win32::Engine& engine);

}  // namespace vz::host
