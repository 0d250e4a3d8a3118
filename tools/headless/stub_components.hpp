// The native components the application needs at start-up, as the headless runner provides them:
// a window shell that accepts every window call, a permission service that grants, and
// optionally simulated presentation displays that print what they are asked to show.
#pragma once

namespace vz::headless {

void installWindowShellStub();
void installPermissionsStub();
// `count` displays, display 0 being the main one. Without this the display channels stay
// unregistered, as on a machine without the presentation-display component.
void installSimulatedDisplays(int count);

}  // namespace vz::headless
