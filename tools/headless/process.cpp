#include "tools/headless/process.hpp"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include "engine/win32/utf.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#endif

namespace vz::headless {

void setEnvironmentVariable(const std::string& name, const std::string& value) {
#ifdef _WIN32
  // The wide form: a folder name need not fit the system's ANSI code page.
  ::_wputenv_s(win32::toUtf16(name).c_str(), win32::toUtf16(value).c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void useLineFeedLineEnds() {
#ifdef _WIN32
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
#endif
}

[[noreturn]] void endProcess(int code) {
  std::fflush(nullptr);
#ifdef _WIN32
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
#endif
  std::_Exit(code);
}

}  // namespace vz::headless
