#include "tools/headless/environment.hpp"

#ifdef _WIN32
#include "engine/win32/utf.hpp"

#include <cstdlib>
#else
#include <cstdlib>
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

}  // namespace vz::headless
