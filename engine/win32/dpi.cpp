/*
 * Finds a DPI by stepping down from newer Windows calls to older ones: the window's own, then its
 * monitor's, then the system's. Each newer function is looked up by name once, on first use, and
 * the pointer or null stays in a function-local static. A failed call or an answer of 0 also moves
 * on to the next step, so the DPI functions never return 0.
 */
#include "engine/win32/dpi.hpp"

namespace vz::win32 {
namespace {

// MDT_EFFECTIVE_DPI of shellscalingapi.h.
constexpr int kEffectiveDpi = 0;

unsigned systemDpi() {
  HDC screen = ::GetDC(nullptr);
  if (screen == nullptr) return kBaseDpi;
  int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : kBaseDpi;
}

template <class Function>
Function lookUp(const wchar_t* library, const char* name) {
  HMODULE module = ::GetModuleHandleW(library);
  // A library loaded here is never freed, because the callers keep the function pointer for the
  // life of the process.
  if (module == nullptr) module = ::LoadLibraryW(library);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace

unsigned dpiForMonitor(HMONITOR monitor) {
  // Windows 8.1 and later; shcore.dll does not exist on Windows 7.
  using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const auto getDpiForMonitor =
      lookUp<GetDpiForMonitorFunction>(L"shcore.dll", "GetDpiForMonitor");
  if (getDpiForMonitor != nullptr && monitor != nullptr) {
    UINT x = 0, y = 0;
    if (SUCCEEDED(getDpiForMonitor(monitor, kEffectiveDpi, &x, &y)) && x > 0) return x;
  }
  return systemDpi();
}

unsigned dpiNearestTo(POINT point) {
  return dpiForMonitor(::MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST));
}

unsigned dpiForWindow(HWND window) {
  // Windows 10 1607 and later.
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = lookUp<GetDpiForWindowFunction>(L"user32.dll", "GetDpiForWindow");
  if (getDpiForWindow != nullptr && window != nullptr) {
    if (UINT dpi = getDpiForWindow(window); dpi > 0) return dpi;
  }
  return dpiForMonitor(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

int systemMetricForDpi(int index, unsigned dpi) {
  using GetSystemMetricsForDpiFunction = int(WINAPI*)(int, UINT);
  static const auto forDpi =
      lookUp<GetSystemMetricsForDpiFunction>(L"user32.dll", "GetSystemMetricsForDpi");
  if (forDpi != nullptr) return forDpi(index, dpi);
  return ::GetSystemMetrics(index);
}

}  // namespace vz::win32
