// A top-level window that scales its frame to the monitor's DPI, follows the system's light or
// dark app mode, hosts one child content window (the engine's view) and can end the message loop
// when it is closed.
#pragma once

#include <windows.h>

#include <string>

namespace vz::host {

class Win32Window {
 public:
  struct Point {
    int x = 0;
    int y = 0;
  };
  struct Size {
    int width = 0;
    int height = 0;
  };

  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the window hidden, with origin and size in logical pixels scaled to the DPI of the
  // monitor nearest to the origin. Answers the create hook's result.
  bool create(const std::wstring& title, const Point& origin, const Size& size);
  void setQuitOnClose(bool quitOnClose) { quitOnClose_ = quitOnClose; }
  bool show();
  // Makes `content` a child of this window, sized to the client area.
  void setChildContent(HWND content);
  void destroy();

  HWND handle() const { return window_; }
  RECT clientArea() const;

  // Origin and size scaled to a DPI and cut to whole pixels.
  static RECT scaledFrame(const Point& origin, const Size& size, unsigned dpi);

 protected:
  virtual LRESULT messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  // Runs at the end of create(); the window exists but is hidden.
  virtual bool onCreate();
  virtual void onDestroy();

 private:
  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  static void registerWindowClass();
  static void unregisterWindowClass();

  bool quitOnClose_ = false;
  HWND window_ = nullptr;
  HWND childContent_ = nullptr;
};

}  // namespace vz::host
