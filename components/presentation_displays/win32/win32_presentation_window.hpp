// One customer display on Windows: a borderless window covering a secondary monitor, kept off the
// taskbar, with the front-end's page in its own WebView2 view. The cart text handed over by the
// main page reaches the page again after every load, so text sent while it loaded is not lost.
#pragma once

#include "engine/async/lifetime.hpp"
#include "engine/async/timers.hpp"
#include "engine/browser.hpp"

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vz::win32 {
class WebView2BrowserView;
}

namespace vz::components {

class Win32PresentationWindow {
 public:
  // `device` names the monitor ("\\.\DISPLAY2"), `area` its rectangle on the desktop; the page
  // at `url` starts loading at once. `currentData` answers the text last handed over, if any.
  Win32PresentationWindow(std::wstring device, RECT area, std::shared_ptr<BrowserEnvironment> environment,
                          const std::string& url, std::function<std::optional<std::string>()> currentData);
  ~Win32PresentationWindow();
  Win32PresentationWindow(const Win32PresentationWindow&) = delete;
  Win32PresentationWindow& operator=(const Win32PresentationWindow&) = delete;

  const std::wstring& device() const { return device_; }
  HWND window() const { return window_; }
  void moveTo(RECT area);
  void show(const std::string& url);
  void deliver(const std::string& data);

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void load();
  void retryLoad();
  void fitView();

  std::wstring device_;
  HWND window_ = nullptr;
  std::unique_ptr<BrowserView> view_;
  win32::WebView2BrowserView* webView_ = nullptr;
  std::shared_ptr<BrowserController> controller_;  // once the browser exists
  std::string url_;
  std::string loadedByView_;  // the address the view was created with
  std::function<std::optional<std::string>()> currentData_;
  std::optional<DelayedAction> retry_;
  Lifetime lifetime_;  // last: callbacks and the retry do nothing once the window is going
};

}  // namespace vz::components
