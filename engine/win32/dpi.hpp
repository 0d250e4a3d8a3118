// Monitor DPI and the arithmetic of logical pixels (96 per inch) to physical ones. Functions that
// Windows 7 lacks are looked up at run time, so the program still starts there.
#pragma once

#include <windows.h>

namespace vz::win32 {

inline constexpr unsigned kBaseDpi = 96;

// The scale factor of a DPI: 1.0 at 96, 1.5 at 144.
constexpr double scaleFactorOf(unsigned dpi) { return static_cast<double>(dpi) / kBaseDpi; }
// Logical pixels to physical ones, cut to whole pixels (150 %: 10 -> 15, 1280 -> 1920).
constexpr int scaleToPixels(int logical, double scaleFactor) {
  return static_cast<int>(logical * scaleFactor);
}

// The monitor's DPI (per-monitor on Windows 8.1 and later, the system's before).
unsigned dpiForMonitor(HMONITOR monitor);
// The DPI of the monitor nearest to a point on the virtual screen.
unsigned dpiNearestTo(POINT point);
// The DPI a window is drawn with.
unsigned dpiForWindow(HWND window);
// A system metric (SM_CXSIZEFRAME, ...) at a DPI (the system's DPI before Windows 10 1607).
int systemMetricForDpi(int index, unsigned dpi);

}  // namespace vz::win32
