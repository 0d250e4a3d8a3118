// The program's arguments for the engine: without the program's name, each converted from UTF-16
// to UTF-8.
#pragma once

#include <string>
#include <vector>

namespace vz::host {

// An argument that cannot be converted (an unpaired surrogate) becomes an empty text.
std::vector<std::string> utf8Arguments(int argc, const wchar_t* const* argv);
// The arguments of the running program.
std::vector<std::string> commandLineArguments();

}  // namespace vz::host
