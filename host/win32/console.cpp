#include "host/win32/console.hpp"

#include "engine/win32/view_controller.hpp"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace vz::host {
namespace {

// A standard stream that already leads somewhere (a file, a pipe, a console) when the program
// starts: output redirected by whoever started it.
bool leadsSomewhere(DWORD stream) {
  HANDLE handle = ::GetStdHandle(stream);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

void reopenOnConsole(bool keepOutput, bool keepError) {
  if (!keepOutput && std::freopen("CONOUT$", "w", stdout) == nullptr) {
    ::_dup2(::_fileno(stdout), 1);
  }
  if (!keepError && std::freopen("CONOUT$", "w", stderr) == nullptr) {
    ::_dup2(::_fileno(stdout), 2);
  }
  std::ios::sync_with_stdio();
  win32::resyncOutputStreams();
}

}  // namespace

void attachToConsole() {
  const bool outputRedirected = leadsSomewhere(STD_OUTPUT_HANDLE);
  const bool errorRedirected = leadsSomewhere(STD_ERROR_HANDLE);
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
    // Started from a console: lines go there, unless the caller redirected them elsewhere.
    if (!outputRedirected || !errorRedirected) reopenOnConsole(outputRedirected, errorRedirected);
    return;
  }
  if (::IsDebuggerPresent() && ::AllocConsole()) reopenOnConsole(false, false);
}

}  // namespace vz::host
