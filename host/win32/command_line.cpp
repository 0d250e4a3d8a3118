/*
 * Turns the process's UTF-16 command line into UTF-8 arguments, without the program's name.
 */
#include "host/win32/command_line.hpp"

#include "engine/win32/utf.hpp"

#include <windows.h>
#include <shellapi.h>

namespace vz::host {

std::vector<std::string> utf8Arguments(int argc, const wchar_t* const* argv) {
  std::vector<std::string> arguments;
  // The first one is the program's name.
  for (int i = 1; i < argc; ++i) arguments.push_back(win32::toUtf8(argv[i]).value_or(std::string()));
  return arguments;
}

std::vector<std::string> commandLineArguments() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return {};
  // Copies the arguments before LocalFree releases the single block that holds `argv` and its
  // strings.
  auto arguments = utf8Arguments(argc, argv);
  ::LocalFree(argv);
  return arguments;
}

}  // namespace vz::host
