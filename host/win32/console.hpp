// Where a GUI program's console lines go: the console of the program that started it, or a new
// console while a debugger is attached, or nowhere.
#pragma once

namespace vz::host {

void attachToConsole();

}  // namespace vz::host
